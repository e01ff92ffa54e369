// The headless page's shortcut through the parser: runs of plain text, and
// control characters, handed to gumbo as placeholders and put back into
// what the parse yields.
//
// Runs of plain text handed to the parser as two placeholder characters
// each. The parser's cost is mostly per character, and most characters of
// quest output are plain text: a run of them, where it stands, reads to the
// parser like any other non-blank text, so the tree is the same, and the
// placeholders are replaced by the runs in what the parse yields. A run
// starts right after a '>' (or after `="`, then without blanks, '/' or '='),
// holds no character that any tokenizer state treats apart ('<', '>', '&',
// quotes, NUL, CR), starts and ends with no blank and ends with none of
// "-!]" (which a following '>' could read with). A placeholder is a pair of
// private-use characters that no Windows-1251 text holds; markup whose
// character references could name one is handed over as it is.
//
// Control characters (C0 but for blanks and NUL, DEL, C1) go to the parser
// as placeholders of their own, wherever they stand, with the runs or
// without them: the parser would put U+FFFD for them, where a browser keeps
// them as the text has them (Windows-1251's undefined byte 0x98 is U+0098,
// a link's target may hold it). To the tokenizer a control character and a
// placeholder are alike: characters of no special meaning in any state.
//
// Invariant: the tree parsed from buffer() with Restore applied is the tree
// the written markup parses to; Written maps offsets back.
//
// Failures: none of its own; markup where a placeholder would change the
// parse is handed over as it is.
//
// Threads: a TextRuns belongs to the parse that made it.
#ifndef PUA_VIEW_HEADLESS_TEXT_RUNS_H_
#define PUA_VIEW_HEADLESS_TEXT_RUNS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pua::html {

class TextRuns {
 public:
  static constexpr size_t kMinRun = 8;  // bytes; shorter runs gain nothing

  // `written` is the whole buffer; runs are taken from [from, to), text
  // runs only when `enabled`.
  TextRuns(const std::string& written, size_t from, size_t to, bool enabled);

  // What the parser reads.
  const std::string& buffer() const { return buffer_; }
  bool empty() const { return runs_.empty(); }

  // An offset of buffer() as an offset of the written markup.
  size_t Written(size_t at) const;

  // `s` (from the parse) with every placeholder replaced by its run.
  std::string Restore(const char* s) const;
  // Whether `s` holds the placeholder of a run of text (not one of a
  // control character).
  bool HasPlaceholder(const char* s) const;

 private:
  struct Run {
    size_t at;      // in buffer_
    size_t from;    // in the written markup
    size_t length;  // in the written markup
    bool control;   // one control character
  };
  static constexpr size_t kPlaceholder = 6;                  // two three-byte characters
  static constexpr unsigned kFirst = 0xE000, kCount = 6400;  // U+E000..U+F8FF
  static constexpr size_t kMaxRuns = size_t{kCount} * kCount;

  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f'; }

  // Characters the parser may replace on input (control characters, the C1
  // ones included): runs hold none.
  static bool IsControl(const std::string& s, size_t i);
  static bool InRun(char c, bool in_value);

  // The bytes of the control character the parser would replace at s[i],
  // 0 for none.
  static size_t ControlLength(const std::string& s, size_t i);

  // Appends written_[from, to), each control character in it as a
  // placeholder.
  void Copy(size_t from, size_t to);

  void AppendPlaceholder(size_t k);

  // `p`: within a string that ends in a zero byte.
  static long CodePoint(const char* p);
  long Placeholder(const char* p) const;

  // Whether a numeric character reference in `s` could name a placeholder.
  // One past U+10FFFF could: the parser's arithmetic wraps at 32 bits, so
  // that &#x10000E000; reads as U+E000, and &#xFFFFFFFF as no reference,
  // which swallows the character after it.
  static bool NamesPlaceholders(std::string_view s);

  const std::string& written_;
  std::string buffer_;
  std::vector<Run> runs_;
};

}  // namespace pua::html

#endif  // PUA_VIEW_HEADLESS_TEXT_RUNS_H_
