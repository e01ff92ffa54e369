// How a finding words what it quotes of the quest and says where it stands:
// the quest's Windows-1251 text shown in UTF-8 with its control characters
// escaped, names quoted and cut, messages cut at a character, and the column
// of a name on its line.
//
// Invariant: what comes out is UTF-8 and as long as the bounds in
// check/quest_check.h allow; nothing here reads files or keeps state.
// Failures: none (std::bad_alloc aside).
//
// Threads: any; these are plain functions of their arguments.
#ifndef PUA_CHECK_FINDING_TEXT_H_
#define PUA_CHECK_FINDING_TEXT_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "text/cp1251.h"

namespace pua::checker {

inline std::string Utf8(std::string_view cp1251) { return Cp1251ToUtf8(cp1251); }

// "…", in UTF-8: what ends a cut.
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Text for a message, in UTF-8: control characters and the byte Windows-1251
// leaves undefined are shown escaped.
std::string Shown(std::string_view cp1251);

// A name for a message, in single quotes, cut to kMaxNameShown characters.
std::string Quoted(std::string_view cp1251);

// `utf8` cut to at most `most` bytes (at least 4), at a character's start,
// ending in "…" when cut.
std::string CutUtf8(std::string utf8, size_t most);

// `value` in upper-case hexadecimal, at least `width` digits.
std::string Hex(unsigned value, int width);

// The lower case of a Windows-1251 letter (Latin and Cyrillic); any other
// byte as it is.
inline unsigned char LowerCp1251(unsigned char b) {
  if (b >= 'A' && b <= 'Z') return static_cast<unsigned char>(b + 32);
  if (b >= 0xC0 && b <= 0xDF) return static_cast<unsigned char>(b + 32);
  if (b == 0xA8) return 0xB8;  // Ё
  return b;
}

// How often `needle` (lower case) stands in `hay`, whatever the case of its
// letters there, overlaps counted.
size_t CountCaseless(std::string_view hay, std::string_view needle);

enum class Find { kQuoted, kBare, kIdentifier };

// The column, from 1, of `needle` in `line`: kQuoted between quotes (the
// column of the opening quote), kBare anywhere, kIdentifier as a whole
// identifier; 0 when it is not there.
int ColumnOf(std::string_view line, std::string_view needle, Find how);

struct Look {
  std::string_view needle;
  Find how;
};

// The column of the first of `looks` found in `line`, else of the line's
// first non-blank.
int Locate(std::string_view line, std::initializer_list<Look> looks);

}  // namespace pua::checker

#endif  // PUA_CHECK_FINDING_TEXT_H_
