// Fuzzes the headless page's CSS. The input is a style sheet, then (after
// the first zero byte, if any) markup. The sheet is read alone, as a style
// attribute and as a media list, within the bounds the sheet keeps; then
// in a page, before the markup, where it must decide the same whether the
// parse takes its shortcuts or not, and whether the page is observed while
// it is written or only at the end (where both pages hold the same
// markup: observing changes the markup only where the page's limits say).
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "view/headless/headless_page.h"
#include "view/headless/style_sheet.h"

namespace {

struct Seen {
  std::string text;
  std::vector<std::string> targets, captions;
  bool operator==(const Seen&) const = default;
};

Seen Observe(pua::HeadlessPage& page) {
  Seen s{page.Text(), {}, {}};
  const std::vector<pua::HeadlessPage::Link> links = page.LiveLinks();
  PUA_FUZZ_CHECK(links.size() == page.LiveLinkCount());
  for (const pua::HeadlessPage::Link& l : links) {
    s.targets.push_back(l.target);
    s.captions.push_back(l.caption);
    PUA_FUZZ_CHECK(page.FindLiveLink(l.target).has_value());
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  const std::string_view css = input.substr(0, zero);
  const std::string_view markup = zero == std::string_view::npos ? "" : input.substr(zero + 1);

  pua::css::StyleSheet sheet;
  sheet.Add(css);
  sheet.Add(css);  // a second sheet after the first
  PUA_FUZZ_CHECK(sheet.rules.size() <= pua::css::StyleSheet::kMaxRules);
  for (const pua::css::Rule& r : sheet.rules) {
    PUA_FUZZ_CHECK(r.complex < sheet.complexes.size() && r.block < sheet.blocks.size());
    PUA_FUZZ_CHECK(!sheet.blocks[r.block].Empty());
  }
  for (const pua::css::Complex& c : sheet.complexes) {
    PUA_FUZZ_CHECK(c.count >= 1 && c.count <= pua::css::StyleSheet::kMaxCompounds);
    PUA_FUZZ_CHECK(c.first + c.count <= sheet.compounds.size());
  }
  (void)pua::css::ParseDeclarations(css);
  (void)pua::css::MediaMatches(css);

  const std::string page_markup = "<style>" + std::string(css) + "</style>" + std::string(markup);
  pua::HeadlessPage whole, plain, watched;
  plain.SetTextRunShortcut(false);
  whole.WriteHtml(page_markup, false);
  plain.WriteHtml(page_markup, false);
  const Seen seen = Observe(whole);
  PUA_FUZZ_CHECK(seen == Observe(plain));
  // Written in two pieces, observed in between.
  const size_t half = page_markup.size() / 2;
  watched.WriteHtml(std::string_view(page_markup).substr(0, half), false);
  (void)Observe(watched);
  watched.WriteHtml(std::string_view(page_markup).substr(half), false);
  if (watched.Html() == whole.Html()) PUA_FUZZ_CHECK(Observe(watched) == seen);
  return 0;
}
