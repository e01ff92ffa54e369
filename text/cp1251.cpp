#include "text/cp1251.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pua {
namespace {

struct Table {
  // UTF-8 of each byte: length, then up to three bytes.
  unsigned char utf8_len[256];
  char utf8[256][3];
  // Windows-1251 byte of each code point below reverse.size(); 0 = none
  // (U+0000 is ASCII and never looked up here).
  std::vector<unsigned char> reverse;
};

Table BuildTable() {
  iconv_t cd = iconv_open("UTF-32LE", "CP1251");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw EncodingError(std::string("iconv cannot convert from CP1251: ") + std::strerror(errno));
  }
  Table t{};
  char32_t code[256];
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[4];
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(out);
    size_t inleft = 1, outleft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) || outleft != 0) {
      code[b] = static_cast<char32_t>(b);  // undefined byte: the C1 control of that value
    } else {
      code[b] = out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
    }
  }
  iconv_close(cd);

  char32_t top = 0;
  for (char32_t c : code) top = std::max(top, c);
  if (top > 0xFFFF) throw EncodingError("CP1251 maps outside the Basic Multilingual Plane");
  t.reverse.assign(top + 1, 0);
  for (int b = 0; b < 256; ++b) {
    std::string u;
    AppendUtf8(code[b], u);
    t.utf8_len[b] = static_cast<unsigned char>(u.size());
    std::memcpy(t.utf8[b], u.data(), u.size());
    if (b >= 0x80) t.reverse[code[b]] = static_cast<unsigned char>(b);
  }
  return t;
}

const Table& GetTable() {
  static const Table table = BuildTable();
  return table;
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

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

std::string Cp1251ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  AppendCp1251AsUtf8(text, out);
  return out;
}

void AppendCp1251AsUtf8(std::string_view text, std::string& out) {
  const Table& t = GetTable();
  // Written in place: every byte takes at most three.
  const size_t old = out.size();
  out.resize(old + 3 * text.size());
  char* o = out.data() + old;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // Copy each run of ASCII at once; convert the bytes between.
    const char* run = p;
    for (uint64_t w; end - p >= 8 && (std::memcpy(&w, p, 8), (w & 0x8080808080808080ull) == 0);)
      p += 8;
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    std::memcpy(o, run, static_cast<size_t>(p - run));
    o += p - run;
    for (; p < end && static_cast<unsigned char>(*p) >= 0x80; ++p) {
      const auto b = static_cast<unsigned char>(*p);
      std::memcpy(o, t.utf8[b], 3);
      o += t.utf8_len[b];
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

namespace {

// Decodes the sequence at s[i] (a byte >= 0x80). Returns the bytes it takes:
// its length when well formed, with `c` the character; otherwise the length
// of its maximal valid prefix (at least one byte), as Unicode recommends for
// replacing malformed input, with `c` left at kMalformed.
constexpr char32_t kMalformed = LostCharacter::kMalformed;

size_t DecodeSequence(const unsigned char* s, size_t n, size_t i, char32_t& c) {
  unsigned char b = s[i];
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, c = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    c = kMalformed;
    return 1;
  }
  size_t k = 1;
  for (; k < len && i + k < n; ++k) {
    unsigned char cb = s[i + k];
    if (k == 1 ? (cb < lo || cb > hi) : !IsContinuation(cb)) break;
    c = (c << 6) | (cb & 0x3F);
  }
  if (k < len) c = kMalformed;
  return k;
}

}  // namespace

std::string Utf8ToCp1251(std::string_view text) { return Utf8ToCp1251(text, nullptr); }

std::string Utf8ToCp1251(std::string_view text, std::vector<LostCharacter>* lost) {
  const Table& t = GetTable();
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t c;
    i += DecodeSequence(s, n, i, c);
    if (c != kMalformed && c < t.reverse.size() && t.reverse[c] != 0) {
      out += static_cast<char>(t.reverse[c]);
    } else {
      if (lost != nullptr)
        lost->push_back({out.size(), c == kMalformed ? LostCharacter::kMalformed : c, b});
      out += '?';
    }
  }
  return out;
}

bool IsUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    i += DecodeSequence(s, n, i, c);
    if (c == kMalformed) return false;
  }
  return true;
}

}  // namespace pua
