/*
 * Classifies UTF-8 text one step at a time and copies it, with U+FFFD in place of whatever a
 * display may not be given as it is.
 */
#include "text/safe_text.h"

#include "text/utf8.h"

namespace pua {

namespace {

bool Replaced(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F) || c == 0x61C ||
         c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

TextStep NextTextStep(std::string_view text) {
  const Utf8Char c = ReadUtf8(text);
  switch (c.kind) {
    case Utf8Char::Kind::kCharacter:
      return {Replaced(c.code) ? TextStep::Kind::kReplace : TextStep::Kind::kKeep, c.length, c.code};
    case Utf8Char::Kind::kIllFormed:
      return {TextStep::Kind::kIllFormed, c.length};
    case Utf8Char::Kind::kIncomplete:
      break;
  }
  return {TextStep::Kind::kIncomplete, c.length};
}

std::string SafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t run = 0;  // the start of bytes that go through as they are
  for (size_t i = 0; i < text.size();) {
    const TextStep step = NextTextStep(text.substr(i));
    // Kept steps only lengthen the pending run. Any other step first flushes the bytes from `run`
    // up to `i`: in "ab", ESC, "c" the ESC at 2 appends "ab" and U+FFFD, and `run` becomes 3.
    if (step.kind != TextStep::Kind::kKeep) {
      out.append(text.substr(run, i - run));
      out += kReplacementChar;
      run = i + step.length;
    }
    i += step.length;
  }
  out.append(text.substr(run));
  return out;
}

}  // namespace pua
