#include "tools/pua-play/terminal_text.h"

#include <cstdio>

#include "text/safe_text.h"

namespace pua {

TerminalFilter::~TerminalFilter() {
  if (!held_.empty()) Put(kReplacementChar);  // a sequence the output never finished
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
  for (size_t i = 0; i < in.size();) {
    const TextStep step = NextTextStep(in.substr(i));
    if (step.kind == TextStep::Kind::kIncomplete) {  // cut by the write: wait
      if (!Put(in.substr(run, i - run))) return 0;
      held_.assign(in.substr(i));
      return n;
    }
    if (step.kind != TextStep::Kind::kKeep) {
      if (!Put(in.substr(run, i - run)) || !Put(kReplacementChar)) return 0;
      run = i + step.length;
    }
    i += step.length;
  }
  if (!Put(in.substr(run))) return 0;
  return n;
}

std::string EscapeJsonControls(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size();) {
    const TextStep step = NextTextStep(json.substr(i));
    // The C0 controls are escaped in JSON already; bytes that are no
    // character have no escape.
    if (step.kind == TextStep::Kind::kReplace && step.code >= 0x7F) {
      char escape[12];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(step.code));
      out += escape;
    } else {
      out.append(json.substr(i, step.length));
    }
    i += step.length;
  }
  return out;
}

}  // namespace pua
