#include "view/headless/text_runs.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "text/utf8.h"

namespace pua::html {
namespace {

// Whether a run of plain text may hold `c` (see TextRuns).
constexpr bool InTextRun(char c, bool in_value) {
  switch (c) {
    case '<':
    case '>':
    case '&':
    case '"':
    case '\'':
    case '\0':
    case '\r':
      return false;
    case ' ':
    case '\t':
    case '\n':
    case '\f':
    case '/':
    case '=':
    case '`':
      return !in_value;
    default:
      return true;
  }
}

// InRun and IsControl by byte, for the scan: which bytes a run may hold
// outside and inside attribute values (0xC2 is checked again: it may
// begin a C1 control).
constexpr uint8_t kInText = 1, kInValue = 2;
// One lookup per byte takes the place of two tests: 'a' has both bits, '/' and tab have kInText
// alone, '<' and DEL have none.
constexpr std::array<uint8_t, 256> kRunClass = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\f') || c == 0x7F;
    if (control) continue;
    t[c] = static_cast<uint8_t>((InTextRun(static_cast<char>(c), false) ? kInText : 0) |
                                (InTextRun(static_cast<char>(c), true) ? kInValue : 0));
  }
  return t;
}();

}  // namespace

TextRuns::TextRuns(const std::string& written, size_t from, size_t to, bool enabled)
    : written_(written) {
  // Must come before any substitution: a reference the parser decodes to U+E000 could not be told
  // from a placeholder. With runs_ left empty, Restore and Written change nothing.
  if (NamesPlaceholders(std::string_view(written).substr(from, to - from))) {
    buffer_ = written;
    return;
  }
  buffer_.reserve(written.size());
  buffer_.append(written, 0, from);
  if (!enabled) {
    Copy(from, to);
    buffer_.append(written, to, std::string::npos);
    return;
  }
  size_t i = from;
  while (i < to) {
    const char prev = i > 0 ? written[i - 1] : '\0';
    const bool in_value = prev == '"' && i >= 2 && written[i - 2] == '=';
    if (prev != '>' && !in_value) {
      // Nothing starts a run before the next '>' or '"' has been passed.
      const size_t next = written.find_first_of(">\"", i);
      // Stops just past the '>' or quote, so that the next pass sees it as `prev`.
      const size_t stop = next == std::string::npos || next >= to ? to : next + 1;
      Copy(i, stop);
      i = stop;
      continue;
    }
    size_t start = i;
    while (start < to && IsBlank(written[start]) && !in_value) buffer_ += written[start++];
    size_t end = start;
    const uint8_t allowed = in_value ? kInValue : kInText;
    while (end < to && (kRunClass[static_cast<unsigned char>(written[end])] & allowed) &&
           !(written[end] == '\xC2' && IsControl(written, end)))
      ++end;
    // Trims the tail. In `<p>Hello world <b>` the scan ends at '<', `last` moves back over the
    // blank, and the 11 bytes of "Hello world" become the run; the blank is copied on the next
    // pass.
    size_t last = end;
    while (last > start && (IsBlank(written[last - 1]) || written[last - 1] == '-' ||
                            written[last - 1] == '!' || written[last - 1] == ']'))
      --last;
    if (last - start >= kMinRun && runs_.size() < kMaxRuns) {
      // `at` is the buffer's size before the placeholder is appended, so the record has to be made
      // first.
      runs_.push_back({buffer_.size(), start, last - start, false});
      AppendPlaceholder(runs_.size() - 1);
      i = last;
    } else {
      buffer_.append(written, start, end - start);
      i = end;
      // Copies the character that stopped the scan. Without this, a '<' right after a '>' would
      // leave `i` where it was and the loop would not end.
      if (i < to && (!InRun(written[i], in_value) || IsControl(written, i))) {
        const size_t one = ControlLength(written, i);
        Copy(i, i + std::max<size_t>(one, 1));
        i += std::max<size_t>(one, 1);
      }
    }
  }
  buffer_.append(written, to, std::string::npos);
}

// Offsets within a placeholder map to the start of its run. For a run with at 3, from 3 and length
// 11, offset 5 gives 3, and offset 9, just after the placeholder, gives 9 - 3 - 6 + 3 + 11 = 14.
size_t TextRuns::Written(size_t at) const {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), at,
                             [](size_t a, const Run& r) { return a < r.at; });
  if (it == runs_.begin()) return at;
  --it;
  if (at < it->at + kPlaceholder) return it->from;
  return at - it->at - kPlaceholder + it->from + it->length;
}

std::string TextRuns::Restore(const char* s) const {
  std::string out;
  // EE and EF are the UTF-8 lead bytes of U+E000..U+F8FF; a string with neither holds no
  // placeholder.
  if (runs_.empty() || std::strpbrk(s, "\xEE\xEF") == nullptr) {
    out = s;
    return out;
  }
  for (const char* p = s; *p;) {
    long k = Placeholder(p);
    if (k >= 0) {
      out.append(written_, runs_[k].from, runs_[k].length);
      p += kPlaceholder;
    } else {
      out += *p++;
    }
  }
  return out;
}

bool TextRuns::HasPlaceholder(const char* s) const {
  if (runs_.empty()) return false;
  for (const char* p = s; *p; ++p) {
    const long k = Placeholder(p);
    if (k >= 0 && !runs_[k].control) return true;
  }
  return false;
}

bool TextRuns::IsControl(const std::string& s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x20) return c != '\t' && c != '\n' && c != '\f';
  if (c == 0x7F) return true;
  return c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0;
}

// Narrower than IsControl, which also counts NUL and CR: those end a run but reach the parser
// unchanged. So does a C2 byte that no continuation byte follows.
size_t TextRuns::ControlLength(const std::string& s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == 0) return 0;  // the parser's own rules hold for NUL
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\f' || c == '\r' ? 0 : 1;
  if (c == 0x7F) return 1;
  return c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0 &&
                 static_cast<unsigned char>(s[i + 1]) >= 0x80
             ? 2
             : 0;
}

// Alternates between a stretch without control characters, copied in one append, and one control
// character. Once runs_ is full, control characters are copied as they are.
void TextRuns::Copy(size_t from, size_t to) {
  size_t i = from;
  while (i < to) {
    size_t j = i;
    size_t length = 0;
    while (j < to && (length = ControlLength(written_, j)) == 0) ++j;
    buffer_.append(written_, i, j - i);
    if (j == to) return;
    if (runs_.size() < kMaxRuns) {
      runs_.push_back({buffer_.size(), j, length, true});
      AppendPlaceholder(runs_.size() - 1);
    } else {
      buffer_.append(written_, j, length);
    }
    i = j + length;
  }
}

// Writes `k` as two digits in base kCount: 6401 gives U+E001 U+E001.
void TextRuns::AppendPlaceholder(size_t k) {
  for (unsigned cp :
       {kFirst + static_cast<unsigned>(k / kCount), kFirst + static_cast<unsigned>(k % kCount)}) {
    AppendUtf8(cp, buffer_);
  }
}

long TextRuns::CodePoint(const char* p) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (b0 != 0xEE && b0 != 0xEF) return -1;
  // Bounded by strnlen, so that a string ending in the middle of a character is not read past its
  // zero byte.
  const Utf8Char c = ReadUtf8(std::string_view(p, ::strnlen(p, 3)));
  if (c.kind != Utf8Char::Kind::kCharacter) return -1;
  return c.code >= kFirst && c.code < kFirst + kCount ? static_cast<long>(c.code - kFirst) : -1;
}

long TextRuns::Placeholder(const char* p) const {
  const long hi = CodePoint(p);
  if (hi < 0) return -1;
  // A valid first character means three nonzero bytes, so p + 3 is at most the terminator.
  const long lo = CodePoint(p + 3);
  if (lo < 0) return -1;
  const size_t k = static_cast<size_t>(hi) * kCount + static_cast<size_t>(lo);
  // A pair whose number has no run stays ordinary text: with two runs, U+E000 U+E005 gives 5 and
  // is refused.
  return k < runs_.size() ? static_cast<long>(k) : -1;
}

// The digits count with or without a ';' after them. &#57344; is 0xE000 and gives true, &#xF900;
// is one past the range and does not.
bool TextRuns::NamesPlaceholders(std::string_view s) {
  for (size_t i = s.find("&#"); i != std::string_view::npos; i = s.find("&#", i + 2)) {
    size_t j = i + 2;
    const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    unsigned long value = 0;
    for (; j < s.size(); ++j) {
      const char c = s[j];
      int digit = c >= '0' && c <= '9'          ? c - '0'
                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
      if (digit < 0) break;
      value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
      if (value > 0x10FFFF) return true;
    }
    if (value >= kFirst && value < kFirst + kCount) return true;
  }
  return false;
}

bool TextRuns::InRun(char c, bool in_value) { return InTextRun(c, in_value); }

}  // namespace pua::html
