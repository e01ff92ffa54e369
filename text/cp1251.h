// Windows-1251 <-> UTF-8, the conversions at the edges of the engine: quest
// code works in Windows-1251, while documents, terminals and file names hold
// Unicode. Plain C++ over the code page's table, shared by the engine, both
// pages and the tools (and the same in the browser, which has no iconv).
//
// Every one of the 256 bytes survives a round trip: the byte that
// Windows-1251 leaves undefined (0x98) stands for the C1 control of the same
// value, U+0098. Going the other way, a character that Windows-1251 cannot
// hold, and each malformed UTF-8 sequence, becomes '?'.
//
// Failures: none; nothing here throws but std::bad_alloc.
//
// Threads: any; the table is made once, on first use, safely.
#ifndef PUA_TEXT_CP1251_H_
#define PUA_TEXT_CP1251_H_

#include <string>
#include <string_view>
#include <vector>

namespace pua {

std::string Cp1251ToUtf8(std::string_view text);
std::string Utf8ToCp1251(std::string_view text);
// A '?' that Utf8ToCp1251 put for what Windows-1251 cannot hold.
struct LostCharacter {
  static constexpr char32_t kMalformed = 0xFFFFFFFF;
  size_t at;           // offset of the '?' in the result
  char32_t code;       // the character Windows-1251 lacks, or kMalformed
  unsigned char byte;  // the first byte of the sequence
};
// As above; appends to `lost` each '?' put for a character Windows-1251
// lacks or for a malformed sequence.
std::string Utf8ToCp1251(std::string_view text, std::vector<LostCharacter>* lost);

// Appends the UTF-8 of `text` (Windows-1251) to `out`.
void AppendCp1251AsUtf8(std::string_view text, std::string& out);

}  // namespace pua

#endif  // PUA_TEXT_CP1251_H_
