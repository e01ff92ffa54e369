// What pua-play writes reaches a terminal, and much of it comes from the
// quest: error messages, location names, link targets, the location
// globals. A control character there would drive the terminal (ESC and BEL
// set its title or clear its screen), so every control character but tab
// and newline becomes U+FFFD on the way out, as the page's HTML parser
// makes it in the page's text.
//
// Failures: none of their own; a failing destination fails the stream.
#ifndef PUA_TOOLS_PUA_PLAY_TERMINAL_TEXT_H_
#define PUA_TOOLS_PUA_PLAY_TERMINAL_TEXT_H_

#include <streambuf>
#include <string>
#include <string_view>

namespace pua {

// The stream buffer to put in front of standard output and standard error:
// writes UTF-8 through to `to` with the C0 controls but tab and newline, DEL
// and the C1 controls (U+0080 to U+009F) replaced by U+FFFD.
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
  bool lead_ = false;  // a 0xC2 held back until the next byte tells what it leads
};

// JSON text with DEL and the C1 controls written as \u escapes, which JSON
// allows raw in strings: the same data, and nothing for the filter to
// replace.
std::string EscapeJsonControls(std::string_view json);

}  // namespace pua

#endif  // PUA_TOOLS_PUA_PLAY_TERMINAL_TEXT_H_
