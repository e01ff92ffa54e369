/*
 * Checks the conversion between Windows-1251 and UTF-8 in both directions, with fixed pairs,
 * against the system's iconv, and by a round trip of all 256 byte values. Going to Windows-1251
 * can lose characters, so further tests fix how many question marks replace them and how their
 * places are reported. The last test covers IsUtf8, which judges only whether bytes are well
 * formed.
 */
#include "text/cp1251.h"
#include "text/utf8.h"

#include <gtest/gtest.h>
#ifndef __EMSCRIPTEN__
#include <iconv.h>
#endif

#include <string>
#include <utility>
#include <vector>

namespace pua {
namespace {

// Each pair must hold in both directions. Byte 0x98 has no character in Windows-1251, so it is
// carried as U+0098, which is what lets it come back unchanged.
TEST(Cp1251, ConvertsBothWays) {
  struct Case {
    const char* name;
    std::string cp1251;
    std::string utf8;
  };
  const Case cases[] = {
      {"ASCII", "Hello, <b>world</b>!", "Hello, <b>world</b>!"},
      {"А and я, the ends of the alphabet", "\xC0\xFF", "Ая"},
      {"a Cyrillic word", "\xC4\xE5\xED\xFC\xE3\xE8", "Деньги"},
      {"Ё and ё", "\xA8\xB8", "Ёё"},
      {"the undefined byte 0x98", "\x98", "\xC2\x98"},
      {"euro sign", "\x88", "€"},
      {"numero sign", "\xB9", "№"},
      {"no-break space", "\xA0", "\xC2\xA0"},
      {"a zero byte", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Cp1251ToUtf8(c.cp1251), c.utf8);
    EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251);
  }
}

#ifndef __EMSCRIPTEN__
// The table is the system's: every byte that the C library's Windows-1251
// defines converts as iconv converts it.
TEST(Cp1251, EveryDefinedByteIsTheSystemsCharacter) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b), out[8];
    char *inp = &in, *outp = out;
    size_t inleft = 1, outleft = sizeof out;
    // A call with null buffers puts the converter back in its initial state, so a byte that failed
    // can't affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // An error means that the system defines no character for this byte, so there is nothing to
    // compare.
    if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1)) continue;
    // iconv moves outp past the last byte it wrote, so out to outp is exactly the converted
    // character.
    EXPECT_EQ(Cp1251ToUtf8(std::string(1, in)), std::string(out, outp)) << "byte " << b;
  }
  iconv_close(cd);
}
#endif

// This holds only if no two bytes turn into the same character and no byte but '?' itself comes
// back as a question mark.
TEST(Cp1251, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
}

// There is one mark for each character and one for each ill-formed part, not one for each byte. E2
// 82 is a sound start of a sequence that breaks off, so it gives a single mark; in ED A0 80 the
// second byte may not follow ED, so each of the three bytes is a part of its own.
TEST(Cp1251, WhatWindows1251CannotHoldBecomesAQuestionMark) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string cp1251;
  };
  const Case cases[] = {
      {"a CJK character", "a中b", "a?b"},
      {"a character outside the BMP", "\xF0\x9F\x98\x80!", "?!"},
      {"a C1 control that is not 0x98", "\xC2\x80", "?"},
      {"a stray continuation byte", "a\x80z", "a?z"},
      {"a byte that never starts a sequence", "\xFF\xFE", "??"},
      {"a truncated sequence at the end", "\xD0", "?"},
      {"a truncated three-byte sequence", "\xE2\x82z", "?z"},
      {"an overlong encoding", "\xC0\xAF", "??"},
      {"an encoded surrogate", "\xED\xA0\x80", "???"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251);
  }
}

// The list tells a mark that replaced something from a question mark that was in the text. Places
// are offsets in the result: in "😀ж😀" the second emoji starts at byte 6 of the UTF-8 but is
// reported at 2, since the result is "?ж?". Malformed bytes have no character to name and carry
// kMalformed.
TEST(Cp1251, ReportsWhereQuestionMarksStandForLostCharacters) {
  constexpr char32_t kBad = LostCharacter::kMalformed;
  struct Case {
    const char* name;
    std::string utf8;
    std::vector<std::pair<size_t, char32_t>> lost;  // offset in the result, character
  };
  const Case cases[] = {
      {"all representable", "Да, «ёж» №1", {}},
      {"a literal question mark is not reported", "?", {}},
      {"one lost character among Cyrillic", "да中нет", {{2, U'中'}}},
      {"offsets count result bytes",
       "\xF0\x9F\x98\x80ж\xF0\x9F\x98\x80",
       {{0, U'\U0001F600'}, {2, U'\U0001F600'}}},
      {"malformed bytes", "a\x80\xC0\xAF", {{1, kBad}, {2, kBad}, {3, kBad}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LostCharacter> lost;
    std::string out = Utf8ToCp1251(c.utf8, &lost);
    std::vector<std::pair<size_t, char32_t>> got;
    for (const LostCharacter& l : lost) {
      got.emplace_back(l.at, l.code);
      // at() throws for an offset past the end, so a wrong place fails the test instead of reading
      // outside the string.
      EXPECT_EQ(out.at(l.at), '?');
    }
    EXPECT_EQ(got, c.lost);
  }
}

// Empty and plain ASCII text count as UTF-8, so true does not mean that a conversion would change
// anything. The rejected cases include sequences of the right shape whose value is not allowed:
// overlong forms, surrogates and numbers past U+10FFFF.
TEST(Cp1251, TellsWellFormedUtf8) {
  struct Case {
    const char* name;
    std::string text;
    bool utf8;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII", "println('x')", true},
      {"Cyrillic", "Привет", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"Windows-1251 word", "\xC4\xE0", false},
      {"stray continuation", "\x80", false},
      {"truncated at the end", "\xD0", false},
      {"overlong", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsUtf8(c.text), c.utf8);
  }
}

}  // namespace
}  // namespace pua
