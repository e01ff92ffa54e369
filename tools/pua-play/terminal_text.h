// What pua-play writes reaches a terminal, and much of it comes from the
// quest: error messages, location names, link targets, the location
// globals, file names given on the command line. What of it would drive
// the terminal or turn its text around becomes U+FFFD on the way out, by
// the rule of text/safe_text.h.
//
// Failures: none of their own; a failing destination fails the stream.
//
// Threads: any.
#ifndef PUA_TOOLS_PUA_PLAY_TERMINAL_TEXT_H_
#define PUA_TOOLS_PUA_PLAY_TERMINAL_TEXT_H_

#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace pua {

// The stream buffer to put in front of standard output and standard error:
// writes to `to` what SafeText makes of the bytes. A character that one
// write leaves unfinished waits for the next.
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

// JSON text with the characters the filter would replace (DEL, the C1 and
// the bidirectional controls; JSON escapes the C0 ones) written as \u
// escapes, which JSON allows raw in strings: the same data, and nothing for
// the filter to replace.
std::string EscapeJsonControls(std::string_view json);

// `text` (UTF-8) with its lines broken at spaces so that none is wider than
// `width` characters; a word wider than that stands on a line of its own,
// whole. Lines already shorter, and a width of 0, are left as they are.
std::string WrapToWidth(std::string_view text, size_t width);

// `text` without the lines that hold nothing but one of `captions` (the
// live links' captions, which the numbered list shows): a link written on a
// line of its own is shown once, and a sentence that holds a link stays
// whole.
std::string WithoutCaptionLines(std::string_view text, const std::vector<std::string>& captions);

// The width of the terminal on standard output, in characters; 0 when it is
// not a terminal.
size_t TerminalWidth();

}  // namespace pua

#endif  // PUA_TOOLS_PUA_PLAY_TERMINAL_TEXT_H_
