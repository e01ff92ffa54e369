// Helpers of the headless page's tests.
#ifndef PUA_TESTS_VIEW_HEADLESS_HEADLESS_SUPPORT_H_
#define PUA_TESTS_VIEW_HEADLESS_HEADLESS_SUPPORT_H_

#include <string>
#include <vector>

#include "view/headless/headless_page.h"

namespace pua {

// The reported targets of the live links, in document order.
inline std::vector<std::string> Targets(HeadlessPage& page) {
  std::vector<std::string> out;
  for (const HeadlessPage::Link& l : page.LiveLinks()) out.push_back(l.target);
  return out;
}

}  // namespace pua

#endif  // PUA_TESTS_VIEW_HEADLESS_HEADLESS_SUPPORT_H_
