#include "text/picture_source.h"

#include "text/ascii.h"

#include <vector>

#include "text/url.h"
#include "text/utf8.h"

namespace pua {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The source as a URL parser reads it: C0 controls and spaces stripped at
// both ends, tabs and line breaks dropped everywhere.
std::string Cleaned(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

bool EqualsLower(std::string_view s, std::string_view lower) {
  return EqualsIgnoringAsciiCase(s, lower);
}

bool IsSingleDot(std::string_view seg) { return seg == "." || EqualsLower(seg, "%2e"); }
bool IsDoubleDot(std::string_view seg) {
  return seg == ".." || EqualsLower(seg, ".%2e") || EqualsLower(seg, "%2e.") ||
         EqualsLower(seg, "%2e%2e");
}

struct Resolved {
  std::vector<std::string> segments;
  bool directory = true;  // the path ends where a segment would begin
};

// `path` (no scheme) resolved against the directory `dir`, or against
// `self` (the base itself) when it has no path of its own.
Resolved ResolvePath(std::string_view url, const Resolved& dir, const Resolved& self) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  if (path.empty()) return self;
  Resolved out;
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  // A leading '/' (or "//", whose host is a folder here) starts at the root.
  if (p.front() != '/') out.segments = dir.segments;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    const bool last = end == std::string::npos;
    if (last) end = p.size();
    const std::string_view seg(p.data() + start, end - start);
    if (IsDoubleDot(seg)) {
      if (!out.segments.empty()) out.segments.pop_back();
      out.directory = true;
    } else if (IsSingleDot(seg) || seg.empty()) {
      out.directory = true;
    } else {
      out.segments.emplace_back(seg);
      out.directory = false;
    }
    start = end + 1;
  }
  return out;
}

std::string Joined(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

}  // namespace

std::string PercentDecoded(std::string_view s) {
  if (s.find('%') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    int hi, lo;
    if (s[i] == '%' && i + 2 < s.size() && (hi = HexValue(s[i + 1])) >= 0 &&
        (lo = HexValue(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  if (out.find('\0') != std::string::npos || !IsUtf8(out)) return std::string(s);
  return out;
}

PictureSource ResolvePictureSource(std::string_view source, const std::string* base_href) {
  std::string src = Cleaned(source);
  Resolved dir, self;  // the folder's root
  if (src.compare(0, kPageBase.size(), kPageBase) == 0) {
    // The page's own base written out: the rest is a path of the folder,
    // whatever <base> the document has, as a relative source read back
    // from the page would be.
    src.erase(0, kPageBase.size());
    base_href = nullptr;
  } else if (HasScheme(src)) {
    return {false, std::string(source)};
  }
  if (base_href != nullptr) {
    const std::string base = Cleaned(*base_href);
    if (HasScheme(base)) return {false, std::string(source)};
    self = ResolvePath(base, dir, self);
    dir = self;
    if (!dir.directory) dir.segments.pop_back();
  }
  const std::string path = Joined(ResolvePath(src, dir, self).segments);
  const std::string decoded = PercentDecoded(path);
  if (decoded != path) {
    // Decoding must not make segments of its own that the resolution
    // would have taken out.
    const Resolved again = ResolvePath(decoded, {}, {});
    if (Joined(again.segments) != decoded) return {true, path};
  }
  return {true, decoded};
}

}  // namespace pua
