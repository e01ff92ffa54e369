/*
 * Tells addresses with a scheme from relative ones, and strips the page's base from navigation
 * addresses, by plain scanning.
 */
#include "text/url.h"

#include "text/ascii.h"

namespace pua {

bool HasScheme(std::string_view url) {
  if (url.empty() || !IsAsciiAlpha(url[0])) return false;
  for (size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return true;
    // A '/', '?' or '#' met before the ':' ends the scan, so "a/b:c" has no scheme.
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '.' && c != '-') return false;
  }
  return false;
}

std::string NavigationTarget(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  size_t pos = 0;
  for (size_t hit; (hit = url.find(kPageBase, pos)) != std::string_view::npos;) {
    out.append(url, pos, hit - pos);
    pos = hit + kPageBase.size();
  }
  out.append(url, pos);
  return out;
}

}  // namespace pua
