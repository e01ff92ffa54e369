/*
 * Checks two small readings of an address: whether it starts with a scheme, and what is left of it
 * once "about:blank" is taken out.
 */
#include "text/url.h"

#include <gtest/gtest.h>

#include <string>

namespace pua {
namespace {

// Nothing is trimmed first, so " http:" has no scheme, while a drive path such as "C:\pics" does
// have one.
TEST(Url, ASchemeIsALetterThenSchemeCharactersThenAColon) {
  struct Case {
    const char* url;
    bool scheme;
  };
  const Case cases[] = {
      {"http://e.org/", true}, {"about:blank", true}, {"C:\\pics", true},
      {"a+b-c.d:x", true},     {"x1:", true},         {"hall", false},
      {"", false},             {":hall", false},      {"1a:x", false},
      {"pics/a:b", false},     {" http:", false},     {"лес:", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(HasScheme(c.url), c.scheme);
  }
}

// One pass, left to right: in "about:babout:blanklank" the middle is removed, and the
// "about:blank" that the two ends then form stays.
TEST(Url, ANavigationNamesItsAddressWithEveryBaseTakenOutOnce) {
  struct Case {
    const char* url;
    const char* target;
  };
  const Case cases[] = {
      {"about:blankhall", "hall"},
      {"about:blank", ""},
      {"hall", "hall"},
      {"about:blankaabout:blankb", "ab"},
      {"about:babout:blanklank", "about:blank"},  // not searched again
      {"about:about:blankblank", "about:blank"},
      {"About:blankhall", "About:blankhall"},  // by its bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(NavigationTarget(c.url), c.target);
  }
}

}  // namespace
}  // namespace pua
