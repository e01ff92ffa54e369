// What the browser's parser makes of a quest's output, as far as it can be
// told without parsing: the scan that tells where the parser stands clean
// (for the replay planner, replay_plan.h), the page's groups put into
// markup at such places, and markup with its links gone. Plain code over
// plain text (Windows-1251 or UTF-8 alike: only ASCII is looked at).
//
// Invariant: the scan knows a narrow set of markup (text, comments, a few
// inline and block elements, pictures) and gives up on anything else, for
// good: no place after markup it does not follow is clean. Where it has not
// given up and nothing is left open, the parser is where it was when the
// output began: in the body, nothing open above it, in no tag, comment or
// character reference. Scanning is incremental: a scan taken on through
// more output ends as one of all of it would (once it has given up, only
// that it has counts).
//
// Nothing here fails or allocates beyond the text it is given; any thread
// may use its own scans.
#ifndef PUA_VIEW_BROWSER_MARKUP_SCAN_H_
#define PUA_VIEW_BROWSER_MARKUP_SCAN_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pua {

struct MarkupScan {
  size_t scanned = 0;              // the output is scanned up to here, a token's end
  std::vector<std::string> open;   // the elements left open, outermost first
  bool unknown = false;            // markup the scan does not follow: no place after is clean
  bool body = false;               // the output has started the body
  std::vector<size_t> image_ends;  // where each picture's tag ends, ascending

  // A scan that starts at a clean place `at` of output whose body has begun.
  static MarkupScan CleanAt(size_t at);
  // Scans `text` (all the output so far) as far as complete tokens go.
  void Scan(std::string_view text);
  // Whether the parser is clean at the end of `text` (scanning it).
  bool CleanAtEnd(std::string_view text);
  // Whether a picture's tag ends in (a, b].
  bool ImagesIn(size_t a, size_t b) const;

  bool operator==(const MarkupScan&) const = default;
};

// A group the page put into markup: where it starts and ends in the grouped
// markup, and where its output starts and ends in all the output.
struct GroupSpan {
  size_t from, to;
  size_t out_from, out_to;
};

// The start tag of a group made where the parser is clean, laid out only
// near what the reader sees, about `lines` lines high elsewhere.
std::string GroupStartTag(size_t lines);
inline constexpr std::string_view kGroupEndTag = "</pua-group>";

// A write at `pos` of output (`all`: the output through it; `scan` as far
// as `pos`, taken on through it), with groups of the page's put in where
// the parser is clean, each of about kGroupChars from one plain line break
// (or the write's start, when that is one) to another, inside the write.
// Each group made is added to `spans`, when given.
inline constexpr size_t kGroupChars = 4096;
std::string Grouped(std::string_view text, size_t pos, std::string_view all, MarkupScan& scan,
                    std::vector<GroupSpan>* spans = nullptr);

// Grouped markup with its groups' tags taken out again: what Grouped was
// given, unless that held the page's own element already.
std::string WithoutGroups(std::string_view markup);

// Markup the scan follows, with the links of its anchors gone (their href
// attributes), as DisableLinks leaves them.
std::string WithoutLinks(std::string_view text);

}  // namespace pua

#endif  // PUA_VIEW_BROWSER_MARKUP_SCAN_H_
