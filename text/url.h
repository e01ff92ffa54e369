// The page's addresses as the engine, both pages and the checker read them:
// the base "about:blank", under which a relative link target is reported
// ("hall" as "about:blankhall"), whether an address has a scheme of its
// own, and the location that a navigation names.
//
// Failures: none; every input has an answer. Threads: any.
#ifndef PUA_TEXT_URL_H_
#define PUA_TEXT_URL_H_

#include <string>
#include <string_view>

namespace pua {

// The page's base: it stands for the player's folder, and a navigation to
// it alone is no move.
inline constexpr std::string_view kPageBase = "about:blank";

// Whether `url` begins with a scheme and its ':' (a letter, then letters,
// digits, '+', '-' or '.'), as "http:" or "C:" do.
bool HasScheme(std::string_view url);

// The location a navigation to `url` asks for: `url` with every
// "about:blank" removed, in one left-to-right pass (the result is not
// searched again: "about:babout:blanklank" names "about:blank").
std::string NavigationTarget(std::string_view url);

}  // namespace pua

#endif  // PUA_TEXT_URL_H_
