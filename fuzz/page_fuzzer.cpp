// Fuzzes the headless page's operations. The input is records separated by
// zero bytes; a record's first byte picks the operation and the rest is its
// text:
//   w/W  WriteHtml of the text, without/with a break
//   c    CloseStream      d  DisableLinks      f  FixImageSources(text)
//   b    ShowBlankPage    n  Navigate(text)    k  Click(text)
//   l    ClickLink(first text byte)
//   o    observe: LiveLinks, Html, Text, ImageSources, FindLiveLink(text)
//   N    the next navigation handler also writes the text and disables links
//        (as the engine does inside a click)
// The same operations run on a second page that hands text to the parser as
// written, observing alike: the two must agree in everything. They run on a
// third page that observes nothing until the end. Observing changes the
// markup only where the headless page's limits apply (its header lists
// them); where both pages end with the same markup, they must also agree on
// which links are live, what they report and where the images point.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "view/headless/headless_page.h"

namespace {

constexpr int kMaxOps = 256;

struct Snapshot {
  std::vector<std::string> targets, images;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Observe(pua::HeadlessPage& page) {
  Snapshot s{{}, page.ImageSources()};
  for (const pua::HeadlessPage::Link& l : page.LiveLinks()) s.targets.push_back(l.target);
  page.Text();
  return s;
}

// A page and what its navigation handler does.
struct Subject {
  explicit Subject(bool observes, bool shortcut = true) : observes(observes) {
    page.SetTextRunShortcut(shortcut);
    page.SetBeforeNavigate([this](const std::string& url, bool& cancel) {
      PUA_FUZZ_CHECK(depth == 0);  // the handler starts nothing that clicks
      ++depth;
      if (!reaction.empty()) {
        page.DisableLinks();
        page.WriteHtml(reaction, true);
        reaction.clear();
      }
      // As the engine does: every navigation but the blank page's is
      // cancelled; a target ending in '!' is let through as well.
      cancel = url != "about:blank" && (url.empty() || url.back() != '!');
      --depth;
    });
  }

  void Run(char op, std::string_view text) {
    switch (op) {
      case 'w':
      case 'W':
        page.WriteHtml(text, op == 'W');
        break;
      case 'c':
        page.CloseStream();
        break;
      case 'd':
        page.DisableLinks();
        if (observes) PUA_FUZZ_CHECK(page.LiveLinks().empty());
        break;
      case 'f':
        page.FixImageSources(text);
        break;
      case 'b':
        page.ShowBlankPage();
        break;
      case 'n':
        page.Navigate(std::string(text));
        break;
      case 'k':
        page.Click(text);
        break;
      case 'l':
        page.ClickLink(text.empty() ? 0 : static_cast<unsigned char>(text[0]));
        break;
      case 'N':
        reaction = std::string(text);
        break;
      case 'o':
        if (observes) {
          std::vector<pua::HeadlessPage::Link> links = page.LiveLinks();
          page.Html();
          page.Text();
          page.ImageSources();
          if (auto found = page.FindLiveLink(text)) {
            bool listed = false;
            for (const auto& l : links) listed |= l.target == found->target;
            PUA_FUZZ_CHECK(listed);
          }
        }
        break;
      default:
        break;
    }
  }

  pua::HeadlessPage page;
  bool observes;
  int depth = 0;
  std::string reaction;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pua::fuzz::Records records(std::string_view(reinterpret_cast<const char*>(data), size));
  Subject watched(true), plain(true, false), blind(false);
  for (int i = 0; i < kMaxOps && !records.Done(); ++i) {
    std::string_view r = records.Next();
    if (r.empty()) continue;
    watched.Run(r[0], r.substr(1));
    plain.Run(r[0], r.substr(1));
    blind.Run(r[0], r.substr(1));
  }
  std::string html = watched.page.Html();
  if (html != plain.page.Html())
    std::fprintf(stderr, "page:\n%s\nas written:\n%s\n", html.c_str(), plain.page.Html().c_str());
  PUA_FUZZ_CHECK(html == plain.page.Html());
  PUA_FUZZ_CHECK(Observe(watched.page) == Observe(plain.page));
  PUA_FUZZ_CHECK(watched.page.Text() == plain.page.Text());
  if (html != blind.page.Html()) return 0;
  Snapshot a = Observe(watched.page), b = Observe(blind.page);
  if (!(a == b)) std::fprintf(stderr, "page:\n%s\n", html.c_str());
  PUA_FUZZ_CHECK(a == b);
  return 0;
}
