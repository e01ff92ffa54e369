#include "text/cp1251.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "text/utf8.h"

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

// The character of each byte from 0x80 up, as Windows-1251 defines it (the
// code page's own table); the byte it leaves undefined, 0x98, stands for the
// C1 control of that value.
constexpr char16_t kHigh[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

Table BuildTable() {
  Table t{};
  char16_t top = 0;
  for (char16_t c : kHigh) top = std::max(top, c);
  t.reverse.assign(top + 1, 0);
  for (int b = 0; b < 256; ++b) {
    std::string u;
    AppendUtf8(b < 0x80 ? static_cast<char32_t>(b) : kHigh[b - 0x80], u);
    t.utf8_len[b] = static_cast<unsigned char>(u.size());
    std::memcpy(t.utf8[b], u.data(), u.size());
    if (b >= 0x80) t.reverse[kHigh[b - 0x80]] = static_cast<unsigned char>(b);
  }
  return t;
}

const Table& GetTable() {
  static const Table table = BuildTable();
  return table;
}

}  // namespace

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
    const Utf8Char c = ReadUtf8(text.substr(i));
    i += c.length;
    const bool well_formed = c.kind == Utf8Char::Kind::kCharacter;
    if (well_formed && c.code < t.reverse.size() && t.reverse[c.code] != 0) {
      out += static_cast<char>(t.reverse[c.code]);
    } else {
      if (lost != nullptr)
        lost->push_back({out.size(), well_formed ? c.code : LostCharacter::kMalformed, b});
      out += '?';
    }
  }
  return out;
}

}  // namespace pua
