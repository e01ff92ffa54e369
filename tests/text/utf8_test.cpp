#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace pua {
namespace {

using Kind = Utf8Char::Kind;

TEST(Utf8, ReadsOneCharacterOrThePartThatIsNone) {
  struct Case {
    std::string text;
    Kind kind;
    size_t length;
    char32_t code = 0;
  };
  const Case cases[] = {
      {"a", Kind::kCharacter, 1, U'a'},
      {std::string("\0x", 2), Kind::kCharacter, 1, 0},
      {"ж", Kind::kCharacter, 2, U'ж'},
      {"€!", Kind::kCharacter, 3, U'€'},
      {"\xF0\x9F\x98\x80", Kind::kCharacter, 4, U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", Kind::kCharacter, 4, U'\U0010FFFF'},
      {"\x80", Kind::kIllFormed, 1},          // a continuation byte alone
      {"\xC0\xAF", Kind::kIllFormed, 1},      // an overlong form starts nothing
      {"\xE0\x9F\x80", Kind::kIllFormed, 1},  // overlong in three bytes
      {"\xED\xA0\x80", Kind::kIllFormed, 1},  // a surrogate
      {"\xF4\x90\x80\x80", Kind::kIllFormed, 1},  // past U+10FFFF
      {"\xE2\x82z", Kind::kIllFormed, 2},         // broken off: its well-formed start
      {"\xF0\x9F\x98z", Kind::kIllFormed, 3},
      {"\xE2\x82", Kind::kIncomplete, 2},  // the text ends within it
      {"\xF0", Kind::kIncomplete, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const Utf8Char got = ReadUtf8(c.text);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.length, c.length);
    if (c.kind == Kind::kCharacter) {
      EXPECT_EQ(got.code, c.code);
    }
  }
}

TEST(Utf8, CountsTheBytesThatStartACharacter) {
  EXPECT_EQ(Utf8Characters(""), 0u);
  EXPECT_EQ(Utf8Characters("aжb€"), 4u);
  EXPECT_EQ(Utf8Characters("\xF0\x9F\x98\x80"), 1u);
  EXPECT_EQ(Utf8Characters("\xFF\xC0"), 2u);  // bytes that are none count one each
}

TEST(Utf8, CutsOnlyBetweenCharacters) {
  struct Case {
    std::string text;
    size_t most;
    size_t cut;
  };
  const Case cases[] = {
      {"abc", 5, 3},
      {"abc", 2, 2},
      {"aжb", 2, 1},           // not inside ж
      {"a€", 3, 1},
      {"a\xF0\x9F\x98\x80", 4, 1},
      {"a\x80\x80\x80\x80\x80", 5, 2},  // a run of continuation bytes is no character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " at most " + std::to_string(c.most));
    EXPECT_EQ(Utf8CutPoint(c.text, c.most), c.cut);
  }
}

}  // namespace
}  // namespace pua
