#include "tools/pua-play/terminal_text.h"

#include <cstdio>

namespace pua {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsC1Trail(unsigned char b) { return b >= 0x80 && b <= 0x9F; }

// Characters that would drive the terminal, or turn what follows them
// around (the bidirectional controls).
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

TerminalFilter::~TerminalFilter() {
  if (!held_.empty()) Put(kReplacement);  // a sequence the output never finished
  to_->pubsync();
}

TerminalFilter::int_type TerminalFilter::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize TerminalFilter::xsputn(const char* s, std::streamsize n) {
  std::string joined;
  std::string_view in(s, static_cast<size_t>(n));
  if (!held_.empty()) {
    joined = held_ + std::string(in);
    held_.clear();
    in = joined;
  }
  size_t run = 0;  // the start of bytes that go through as they are
  size_t i = 0;
  while (i < in.size()) {
    const auto lead = static_cast<unsigned char>(in[i]);
    const size_t length = SequenceLength(lead);
    size_t k = 1;  // bytes of a well-formed start
    while (length > 1 && k < length && i + k < in.size() &&
           Follows(lead, k, static_cast<unsigned char>(in[i + k])))
      ++k;
    if (length > 1 && k < length && i + k == in.size()) {  // cut by the write: wait
      if (!Put(in.substr(run, i - run))) return 0;
      held_.assign(in.substr(i));
      return n;
    }
    bool replace = length == 0 || k < length;  // an ill-formed start: one U+FFFD
    if (!replace) {
      char32_t c = length == 1 ? lead : lead & (0x7F >> length);
      for (size_t j = 1; j < length; ++j) c = (c << 6) | (in[i + j] & 0x3F);
      replace = Replaced(c);
    }
    if (replace) {
      if (!Put(in.substr(run, i - run)) || !Put(kReplacement)) return 0;
      run = i + k;
    }
    i += k;
  }
  if (!Put(in.substr(run))) return 0;
  return n;
}

std::string EscapeJsonControls(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    const auto b = static_cast<unsigned char>(json[i]);
    const auto at = [&](size_t k) {
      return i + k < json.size() ? static_cast<unsigned char>(json[i + k]) : 0;
    };
    unsigned code = 0;
    size_t length = 1;
    if (b == 0x7F) {
      code = b;
    } else if (b == 0xC2 && IsC1Trail(at(1))) {
      code = at(1), length = 2;
    } else if (b == 0xD8 && at(1) == 0x9C) {
      code = 0x61C, length = 2;
    } else if (b == 0xE2 && (at(1) == 0x80 || at(1) == 0x81) && at(2) >= 0x80 && at(2) <= 0xBF) {
      code = 0x2000 | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F), length = 3;
      if (!Replaced(code)) code = 0;
    }
    if (code == 0) {
      out += json[i];
      continue;
    }
    char escape[7];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    out += escape;
    i += length - 1;
  }
  return out;
}

}  // namespace pua
