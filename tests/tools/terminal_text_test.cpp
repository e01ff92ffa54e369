#include "tools/pua-play/terminal_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

namespace pua {
namespace {

constexpr char kR[] = "\xEF\xBF\xBD";  // U+FFFD

// Writes `pieces` one write each through the filter and answers what came
// out.
std::string Filtered(std::initializer_list<std::string> pieces) {
  std::stringbuf sink;
  {
    TerminalFilter filter(&sink);
    std::ostream out(&filter);
    for (const std::string& p : pieces) out.write(p.data(), static_cast<std::streamsize>(p.size()));
  }
  return sink.str();
}

std::string Hex(const std::string& s) {
  std::ostringstream out;
  for (unsigned char c : s) out << std::hex << int{c} << ' ';
  return out.str();
}

TEST(TerminalFilterTest, PassesTextAndReplacesWhatWouldDriveTheTerminal) {
  struct Case {
    std::initializer_list<std::string> in;
    std::string out;
  } cases[] = {
      {{"Привет, world\t!\n"}, "Привет, world\t!\n"},
      {{"a\x1b]0;t\x07"
        "b"},
       std::string("a") + kR + "]0;t" + kR + "b"},
      {{"\r\x7f"}, std::string(kR) + kR},
      {{"\xC2\x9B"
        "2J"},
       std::string(kR) + "2J"},    // C1 CSI
      {{"\xC2\xA0"}, "\xC2\xA0"},  // no-break space stays
      // Bidirectional controls: U+202E, U+2066, U+200F, U+061C.
      {{"a\xE2\x80\xAE"
        "b\xE2\x81\xA6"
        "c\xE2\x80\x8F"
        "d\xD8\x9C"},
       std::string("a") + kR + "b" + kR + "c" + kR + "d" + kR},
      {{"\xE2\x80\x94"}, "\xE2\x80\x94"},  // an em dash stays
      // Bytes that are no UTF-8: a lone C1 byte, a lone trail, an overlong
      // form, a surrogate, past U+10FFFF, a cut sequence before ASCII.
      {{"a\x9B"
        "b"},
       std::string("a") + kR + "b"},
      {{"\x80\xBF"}, std::string(kR) + kR},
      {{"\xC0\xAF"}, std::string(kR) + kR},
      {{"\xED\xA0\x80"}, std::string(kR) + kR + kR},
      {{"\xF4\x90\x80\x80"}, std::string(kR) + kR + kR + kR},
      {{"\xE2\x80"
        "x"},
       std::string(kR) + "x"},
      {{"\xF0\x9F\x98\x80"}, "\xF0\x9F\x98\x80"},
      // Sequences split across writes are judged whole.
      {{"\xC2", "\x9B"}, kR},
      {{"\xE2\x80", "\xAE"}, kR},
      {{"\xD0", "\x96"}, "\xD0\x96"},
      {{"\xF0\x9F", "\x98", "\x80"}, "\xF0\x9F\x98\x80"},
      {{"end\xE2\x80"}, std::string("end") + kR},  // never finished
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& p : c.in) joined += p + "|";
    EXPECT_EQ(Hex(Filtered(c.in)), Hex(c.out)) << "in: " << Hex(joined);
  }
}

TEST(TerminalFilterTest, JsonKeepsWhatTheFilterWouldReplaceAsEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\"a\x7f\xC2\x9B\"", "\"a\\u007f\\u009b\""},
      {"\"\xE2\x80\xAE\xE2\x81\xA9\xD8\x9C\"", "\"\\u202e\\u2069\\u061c\""},
      {"\"\xE2\x80\x94\xC2\xA0\xD8\xA7\"", "\"\xE2\x80\x94\xC2\xA0\xD8\xA7\""},
  };
  for (const Case& c : cases) {
    const std::string escaped = EscapeJsonControls(c.in);
    EXPECT_EQ(escaped, c.out) << Hex(c.in);
    EXPECT_EQ(Filtered({escaped}), escaped) << Hex(c.in);
  }
}

}  // namespace
}  // namespace pua

namespace pua {
namespace {

// Lines break at spaces, counted in characters (Cyrillic is two bytes
// each); a word longer than the width stays whole on its own line.
TEST(WrapToWidthTest, BreaksLinesAtSpacesWithoutSplittingWords) {
  struct Case {
    const char* text;
    size_t width;
    const char* wrapped;
  };
  const Case cases[] = {
      {"short line\nanother", 20, "short line\nanother"},
      {"one two three four", 9, "one two\nthree\nfour"},
      {"Вечереет. Вы стоите на опушке", 12, "Вечереет. Вы\nстоите на\nопушке"},
      {"a supercalifragilistic word", 6, "a\nsupercalifragilistic\nword"},
      {"ends with a break\n", 8, "ends\nwith a\nbreak\n"},
      {"no width at all", 0, "no width at all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WrapToWidth(c.text, c.width), c.wrapped);
  }
}

// A link on a line of its own shows in the numbered list alone; one inside a
// sentence leaves the sentence whole.
TEST(WrapToWidthTest, CaptionLinesAreLeftToTheList) {
  EXPECT_EQ(WithoutCaptionLines("Лес.\nПойти по тропе\nИдите к реке или домой.\n  Домой \n",
                                {"Пойти по тропе", "реке", "Домой"}),
            "Лес.\nИдите к реке или домой.\n");
}

}  // namespace
}  // namespace pua
