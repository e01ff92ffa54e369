#include "text/utf8.h"

#include <string>

namespace pua {

namespace {

// The length of the sequence that `lead` starts, 0 if it starts none.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `b` may follow the bytes of a sequence begun by `lead` at place k
// (k >= 1): the second byte's range rules out overlong forms, surrogates and
// code points past U+10FFFF.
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

Utf8Char ReadUtf8(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {Utf8Char::Kind::kCharacter, 1, lead};
  const size_t length = SequenceLength(lead);
  if (length == 0) return {Utf8Char::Kind::kIllFormed, 1};
  size_t k = 1;  // bytes of a well-formed start
  while (k < length && k < text.size() && Follows(lead, k, static_cast<unsigned char>(text[k])))
    ++k;
  if (k < length) {
    return {k == text.size() ? Utf8Char::Kind::kIncomplete : Utf8Char::Kind::kIllFormed, k};
  }
  char32_t c = lead & (0x7F >> length);
  for (size_t j = 1; j < length; ++j) c = (c << 6) | (text[j] & 0x3F);
  return {Utf8Char::Kind::kCharacter, length, c};
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char c = ReadUtf8(text.substr(i));
    if (c.kind != Utf8Char::Kind::kCharacter) return false;
    i += c.length;
  }
  return true;
}

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

size_t Utf8Characters(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

size_t Utf8CutPoint(std::string_view text, size_t most) {
  if (text.size() <= most) return text.size();
  // A character is at most four bytes: a longer run of continuation bytes
  // is none, and may be cut anywhere.
  size_t n = most;
  while (n > 0 && most - n < 3 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace pua
