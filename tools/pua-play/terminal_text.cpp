#include "tools/pua-play/terminal_text.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>

#include "text/safe_text.h"
#include "text/utf8.h"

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

namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string WrapToWidth(std::string_view text, size_t width) {
  if (width == 0) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t used = 0;
    bool first = true;
    while (!line.empty()) {
      const size_t space = line.find(' ');
      const std::string_view word = line.substr(0, space);
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
      const size_t w = Utf8Characters(word);
      if (!first && used + 1 + w > width) {
        out += '\n';
        used = 0;
      } else if (!first) {
        out += ' ';
        ++used;
      }
      out += word;
      used += w;
      first = false;
    }
    if (end != std::string_view::npos) out += '\n';
  }
  return out;
}

std::string WithoutCaptionLines(std::string_view text, const std::vector<std::string>& captions) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::string_view bare = Trimmed(line);
    const bool caption = !bare.empty() && std::find(captions.begin(), captions.end(), bare) !=
                                              captions.end();
    if (!caption) {
      out += line;
      if (end != std::string_view::npos) out += '\n';
    }
  }
  return out;
}

size_t TerminalWidth() {
  struct winsize size {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 0;
  return size.ws_col;
}

}  // namespace pua
