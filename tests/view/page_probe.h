// The test's view of one page, for the page conformance suite
// (page_conformance.h) and a page's own tests: what a reader sees and can do
// on it. Any number of a test executable's files may include it.
#ifndef PUA_TESTS_VIEW_PAGE_PROBE_H_
#define PUA_TESTS_VIEW_PAGE_PROBE_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/page.h"

namespace pua::conformance {

struct ProbeLink {
  std::string target;   // as the page reports it when followed, Windows-1251
  std::string caption;  // UTF-8
};

class PageProbe {
 public:
  virtual ~PageProbe() = default;
  virtual Page& page() = 0;
  // The live links in document order.
  virtual std::vector<ProbeLink> Links() = 0;
  // Follows live link `index` as a reader's click would; false when there is
  // no such link.
  virtual bool Click(size_t index) = 0;
  // The sources of all images in document order, UTF-8.
  virtual std::vector<std::string> Images() = 0;
  // What a reader sees, UTF-8.
  virtual std::string Text() = 0;
  // Lets an asynchronous page catch up with the operations so far.
  virtual void Settle() {}
};

// The non-blank lines of a text, trailing blanks removed: pages differ in
// how many line breaks a block makes.
inline std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace pua::conformance

#endif  // PUA_TESTS_VIEW_PAGE_PROBE_H_
