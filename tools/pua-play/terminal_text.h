// What pua-play writes reaches a terminal, and much of it comes from the
// quest: error messages, location names, link targets, the location
// globals. A control character there would drive the terminal (ESC and BEL
// set its title or clear its screen), so every control character but tab
// and newline becomes U+FFFD on the way out, as the page's HTML parser
// makes it in the page's text; so do the bidirectional controls (which
// would make text read otherwise than it is) and every byte that is not
// well-formed UTF-8 (a lone 0x9B is a control to a terminal that reads
// Latin-1; a file name given on the command line may hold any byte).
//
// Failures: none of their own; a failing destination fails the stream.
#ifndef PUA_TOOLS_PUA_PLAY_TERMINAL_TEXT_H_
#define PUA_TOOLS_PUA_PLAY_TERMINAL_TEXT_H_

#include <streambuf>
#include <string>
#include <string_view>

namespace pua {

// The stream buffer to put in front of standard output and standard error:
// writes UTF-8 through to `to` with the C0 controls but tab and newline, DEL,
// the C1 controls (U+0080 to U+009F), U+061C, U+200E, U+200F, U+202A to
// U+202E and U+2066 to U+2069 replaced by U+FFFD, and each ill-formed part
// of the bytes (as the Unicode standard's best practice delimits it) by one
// U+FFFD. A sequence that one write leaves unfinished waits for the next.
class TerminalFilter : public std::streambuf {
 public:
  explicit TerminalFilter(std::streambuf* to) : to_(to) {}
  ~TerminalFilter() override;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override { return to_->pubsync(); }

 private:
  bool Put(std::string_view bytes) {
    return to_->sputn(bytes.data(), static_cast<std::streamsize>(bytes.size())) ==
           static_cast<std::streamsize>(bytes.size());
  }

  std::streambuf* to_;
  std::string held_;  // the start of a sequence, until the next write tells what it is
};

// JSON text with DEL, the C1 controls and the bidirectional controls
// written as \u escapes, which JSON allows raw in strings: the same data,
// and nothing for the filter to replace.
std::string EscapeJsonControls(std::string_view json);

}  // namespace pua

#endif  // PUA_TOOLS_PUA_PLAY_TERMINAL_TEXT_H_
