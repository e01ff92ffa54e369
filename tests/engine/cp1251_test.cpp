#include "engine/cp1251.h"

#include <gtest/gtest.h>

#include <string>

namespace pua {
namespace {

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

TEST(Cp1251, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
}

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

}  // namespace
}  // namespace pua
