/*
 * Turns Windows-1251 quest text into message text and finds the column a finding points at. Shown
 * escapes bytes while the text still has one byte a character and converts once at the end; Quoted
 * cuts at that stage too, so its cut cannot split a character. Locate tries ColumnOf for one look
 * after another and falls back to the first non-blank, so it returns at least 1.
 */
#include "check/finding_text.h"

#include <cstdio>

#include "check/finding.h"
#include "text/utf8.h"

namespace pua::checker {

namespace {

bool IsIdentifierByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string Shown(std::string_view cp1251) {
  std::string out;
  for (char ch : cp1251) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 32 || b == 127 || b == 0x98) {
      char buf[8];
      // Byte 7 becomes \x07; for a tab the format holds no conversion, so the extra argument is
      // ignored.
      std::snprintf(buf, sizeof buf, b == '\t' ? "\\t" : "\\x%02X", b);
      out += buf;
    } else {
      out += ch;
    }
  }
  return Utf8(out);
}

std::string Quoted(std::string_view cp1251) {
  if (cp1251.size() <= kMaxNameShown) return "'" + Shown(cp1251) + "'";
  return "'" + Shown(cp1251.substr(0, kMaxNameShown)) + std::string(kEllipsis) + "'";
}

std::string CutUtf8(std::string utf8, size_t most) {
  if (utf8.size() <= most) return utf8;
  // The ellipsis takes 3 bytes, so with most at 1024 no more than 1021 bytes of text stay.
  utf8.resize(Utf8CutPoint(utf8, most - kEllipsis.size()));
  return utf8 += kEllipsis;
}

std::string Hex(unsigned value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", width, value);
  return buf;
}

size_t CountCaseless(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < needle.size() && match; ++k)
      match = LowerCp1251(static_cast<unsigned char>(hay[i + k])) ==
              static_cast<unsigned char>(needle[k]);
    n += match;
  }
  return n;
}

int ColumnOf(std::string_view line, std::string_view needle, Find how) {
  if (needle.empty()) return 0;
  if (how == Find::kQuoted) {
    for (char q : {'"', '\''}) {
      std::string quoted = q + std::string(needle) + q;
      if (size_t at = line.find(quoted); at != std::string_view::npos)
        return static_cast<int>(at + 1);
    }
    return 0;
  }
  for (size_t at = line.find(needle); at != std::string_view::npos;
       at = line.find(needle, at + 1)) {
    // For x in 'max = x' the hit at column 3 follows an 'a' and is passed over, and 7 is returned.
    if (how == Find::kIdentifier &&
        ((at > 0 && IsIdentifierByte(line[at - 1])) ||
         (at + needle.size() < line.size() && IsIdentifierByte(line[at + needle.size()]))))
      continue;
    return static_cast<int>(at + 1);
  }
  return 0;
}

int Locate(std::string_view line, std::initializer_list<Look> looks) {
  for (const Look& look : looks)
    if (int column = ColumnOf(line, look.needle, look.how)) return column;
  size_t first = 0;
  while (first < line.size() && static_cast<unsigned char>(line[first]) <= 32) ++first;
  return static_cast<int>(first + 1);
}

}  // namespace pua::checker
