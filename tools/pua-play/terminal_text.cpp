#include "tools/pua-play/terminal_text.h"

#include <cstdio>

namespace pua {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsControl(unsigned char b) { return (b < 0x20 && b != '\t' && b != '\n') || b == 0x7F; }

bool IsC1Trail(unsigned char b) { return b >= 0x80 && b <= 0x9F; }

}  // namespace

TerminalFilter::~TerminalFilter() {
  if (lead_) Put("\xC2");
  to_->pubsync();
}

TerminalFilter::int_type TerminalFilter::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize TerminalFilter::xsputn(const char* s, std::streamsize n) {
  std::string_view in(s, static_cast<size_t>(n));
  size_t i = 0;
  if (lead_ && !in.empty()) {
    lead_ = false;
    if (IsC1Trail(static_cast<unsigned char>(in[0]))) {
      if (!Put(kReplacement)) return 0;
      i = 1;
    } else if (!Put("\xC2")) {
      return 0;
    }
  }
  size_t run = i;  // the start of bytes that go through as they are
  for (; i < in.size(); ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b == 0xC2) {
      if (i + 1 == in.size()) {
        if (!Put(in.substr(run, i - run))) return 0;
        lead_ = true;
        return n;
      }
      if (!IsC1Trail(static_cast<unsigned char>(in[i + 1]))) continue;
      if (!Put(in.substr(run, i - run)) || !Put(kReplacement)) return 0;
      run = ++i + 1;
    } else if (IsControl(b)) {
      if (!Put(in.substr(run, i - run)) || !Put(kReplacement)) return 0;
      run = i + 1;
    }
  }
  if (!Put(in.substr(run))) return 0;
  return n;
}

std::string EscapeJsonControls(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    const auto b = static_cast<unsigned char>(json[i]);
    unsigned code = 0;
    if (b == 0x7F) {
      code = b;
    } else if (b == 0xC2 && i + 1 < json.size() &&
               IsC1Trail(static_cast<unsigned char>(json[i + 1]))) {
      code = static_cast<unsigned char>(json[++i]);
    } else {
      out += json[i];
      continue;
    }
    char escape[7];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    out += escape;
  }
  return out;
}

}  // namespace pua
