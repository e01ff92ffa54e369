#include "text/safe_text.h"

namespace pua {

namespace {

bool Replaced(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F) || c == 0x61C ||
         c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The length of the UTF-8 sequence that `lead` starts, 0 if it starts none.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `b` may follow the bytes of a sequence begun by `lead` at place k
// (k >= 1), by UTF-8's rules (no overlong forms, surrogates, or code points
// past U+10FFFF).
bool Follows(unsigned char lead, size_t k, unsigned char b) {
  if (k == 1) {
    if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
    if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
    if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
    if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
  }
  return b >= 0x80 && b <= 0xBF;
}

}  // namespace

TextStep NextTextStep(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = SequenceLength(lead);
  if (length == 0) return {TextStep::Kind::kIllFormed, 1};
  size_t k = 1;  // bytes of a well-formed start
  while (k < length && k < text.size() && Follows(lead, k, static_cast<unsigned char>(text[k])))
    ++k;
  if (k < length) {
    return {k == text.size() ? TextStep::Kind::kIncomplete : TextStep::Kind::kIllFormed, k};
  }
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t j = 1; j < length; ++j) c = (c << 6) | (text[j] & 0x3F);
  return {Replaced(c) ? TextStep::Kind::kReplace : TextStep::Kind::kKeep, length, c};
}

std::string SafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t run = 0;  // the start of bytes that go through as they are
  for (size_t i = 0; i < text.size();) {
    const TextStep step = NextTextStep(text.substr(i));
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
