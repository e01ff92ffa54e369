// Markup a quest may leave broken at the end of a move: the page shows what
// has been written so far and nothing that was not.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/view/headless/headless_support.h"
#include "view/headless/headless_page.h"

namespace pua {
namespace {

using Strings = std::vector<std::string>;

// A start tag cut off by the end of the output is no element until a later
// write finishes it; making links inert meanwhile leaves nothing to follow.
TEST(HostilePage, AStartTagCutOffIsNoElementYet) {
  struct Case {
    const char* written;
    const char* rest;  // finishes the tag
    Strings targets;   // once finished
    Strings images;
  };
  const Case cases[] = {
      {"<a href=\"x\"", ">go</a>", {"about:blankx"}, {}},
      {"<a href=x", ">go</a>", {"about:blankx"}, {}},
      {"<a href=\"x\" title=\"", "t\">go</a>", {"about:blankx"}, {}},
      {"<a href=\"x\" ", ">go</a>", {"about:blankx"}, {}},
      {"<img src=\"a.gif\"", ">", {}, {"about:blanka.gif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    HeadlessPage page;
    page.WriteHtml(std::string("<a href=\"old\">old</a>") + c.written, false);
    EXPECT_EQ(Targets(page), Strings{"about:blankold"});
    EXPECT_TRUE(page.ImageSources().empty());
    page.DisableLinks();
    EXPECT_TRUE(page.LiveLinks().empty());
    EXPECT_FALSE(page.ClickLink(0));
    page.WriteHtml(c.rest, false);
    EXPECT_EQ(Targets(page), c.targets) << "finished after the links were made inert";
    EXPECT_EQ(page.ImageSources(), c.images);
  }
}

// Markup nested hundreds of thousands of levels deep is read, shown and
// let go of without running the stack out.
TEST(HostilePage, MarkupNestedWithoutEnd) {
  // (Formatting elements, <b> and the like, nest in time quadratic in the
  // depth, the parser's own cost: they are left out here.)
  const struct {
    const char* open;
    int times;
    const char* text;
  } cases[] = {{"<span>", 300000, "end"}, {"<table><tr><td>", 100000, "end"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open);
    HeadlessPage page;
    std::string markup;
    for (int i = 0; i < c.times; ++i) markup += c.open;
    page.WriteHtml(markup, false);
    page.WriteHtml("<a href=\"x\">end</a>", false);
    EXPECT_EQ(page.Text(), c.text);
    ASSERT_TRUE(page.FindLiveLink("x"));
    page.DisableLinks();
    EXPECT_TRUE(page.LiveLinks().empty());
  }
}

// Style sheets made to stall the page: their bounds (view/headless/
// style_sheet.h, cascade.h) hold, and the page shows the rest as ever.
// (ctest gives these tests a time limit.)
TEST(HostilePage, StyleSheetsMadeToStallThePage) {
  auto repeat = [](std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  std::string many_rules = "<style>";
  for (int i = 0; i < 3000; ++i) many_rules += ".r" + std::to_string(i) + "{display:none}";
  many_rules += "</style><b class=\"r2047\">kept in</b><b class=\"r2048\">past the last</b>";
  const struct {
    const char* name;
    std::string written;
    const char* text;
  } cases[] = {
      {"more rules than a sheet keeps", many_rules, "past the last"},
      {"more text than the sheets are read for",
       "<style>" + repeat("/* padding */", 90000) + "i{display:none}</style><i>i</i>b", "ib"},
      {"a selector of 100,000 compounds",
       "<style>" + repeat("a ", 100000) + "b{display:none}</style><b>b</b>", "b"},
      {":not() nested 100,000 deep",
       "<style>" + repeat(":not(", 100000) + "b" + repeat(")", 100000) +
           "{display:none}</style><b>b</b>",
       "b"},
      {"@media nested 50,000 deep",
       "<style>" + repeat("@media screen{", 50000) + "b{display:none}</style><b>b</b>c", "c"},
      {"blocks opened 100,000 deep in a declaration",
       "<style>b{" + repeat("{[(", 100000) + "display:none}</style><b>b</b>", "b"},
      {"universal rules over 20,000 elements",
       "<style>" + repeat("*:not(.q) *{text-transform:uppercase}", 2000) + "</style>" +
           repeat("<b>x</b>", 20000),
       nullptr},
      {"descendant rules 20,000 elements deep",
       "<style>x span{display:none} :empty span{display:none} span:nth-child(2) span"
       "{display:none} x ~ span{display:none}</style>" +
           repeat("<span>", 20000) + "end",
       "end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessPage page;
    page.WriteHtml(c.written, false);
    page.WriteHtml("<a href=\"x\">go</a>", false);
    const std::string text = page.Text();
    if (c.text) {
      EXPECT_EQ(text.substr(0, text.size() - 2), c.text);
    }
    EXPECT_EQ(Targets(page), Strings{"about:blankx"});
  }
}

// Output is held in memory: a page holds so much of it, then refuses more,
// and the next fresh page starts the count again.
TEST(HostilePage, APageHoldsSoMuchOutput) {
  HeadlessPage page(true, 1000);
  page.WriteHtml(std::string(600, 'a'), false);
  page.WriteHtml(std::string(400, 'b'), false);
  EXPECT_THROW(page.WriteHtml("c", false), PageError);
  EXPECT_THROW(page.WriteHtml("", true), PageError) << "the break counts too";
  EXPECT_EQ(page.Text(), std::string(600, 'a') + std::string(400, 'b'));
  page.CloseStream();
  page.WriteHtml(std::string(1000, 'd'), false);
  EXPECT_EQ(page.Text(), std::string(1000, 'd'));
}

}  // namespace
}  // namespace pua
