// UTF-8 read one character at a time, and written: the one reader and
// writer of UTF-8 that the Windows-1251 conversion, the text a terminal is
// shown, the picture rule, the pages and the checker share.
//
// Well-formed means shortest forms only, no surrogates, nothing beyond
// U+10FFFF. Bytes that are no character are taken as the Unicode
// standard's best practice delimits them (the maximal subpart of a
// sequence): a byte that starts no sequence alone, a sequence broken off
// by what may not follow its start as far as its well-formed start goes.
//
// Failures: none; every input has an answer. Threads: any.
#ifndef PUA_TEXT_UTF8_H_
#define PUA_TEXT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace pua {

// The first character of `text`, or the first part of it that is none.
struct Utf8Char {
  enum class Kind {
    kCharacter,   // well-formed: `code` holds it
    kIllFormed,   // bytes that are no character
    kIncomplete,  // the well-formed start of a character that `text` cuts short
  };
  Kind kind;
  size_t length;  // bytes of `text` taken, at least one
  char32_t code = 0;
};
// `text` must not be empty.
Utf8Char ReadUtf8(std::string_view text);

// Whether `text` is well-formed UTF-8 throughout.
bool IsUtf8(std::string_view text);

// Appends the UTF-8 of code point `c` (at most U+10FFFF) to `out`.
void AppendUtf8(char32_t c, std::string& out);

// How many characters `text` holds: its bytes that start one (a byte that
// is no character counts as one).
size_t Utf8Characters(std::string_view text);

// The most bytes of `text`, at most `most`, that end where a character
// begins (or at the end): a cut there leaves no character in parts. Looks
// at no more than the four bytes before the cut.
size_t Utf8CutPoint(std::string_view text, size_t most);

}  // namespace pua

#endif  // PUA_TEXT_UTF8_H_
