// The conformance suite of the Page interface: the behaviours the engine
// relies on, run against every page implementation through a PageProbe, the
// test's view of one page (what a reader sees and can do on it).
//
// Use: include this header in exactly one source file of a test executable
// (it defines the tests), implement PageProbe (page_probe.h) for the page,
// and instantiate
//   INSTANTIATE_PAGE_CONFORMANCE(Headless, [] { return std::make_unique<MyProbe>(); })
// at global scope.
// A probe's page has finished starting up: it has a document, shows a blank
// page and its output stream is closed.
//
// Pages may report relative targets and image sources joined to the base
// "about:blank" or as written; the suite compares them with every
// "about:blank" removed, as the engine does.
#ifndef PUA_TESTS_VIEW_PAGE_CONFORMANCE_H_
#define PUA_TESTS_VIEW_PAGE_CONFORMANCE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/page.h"
#include "tests/view/page_probe.h"

namespace pua::conformance {

// The page under test: its name, and how to make a fresh one.
struct PageKind {
  std::string name;
  std::function<std::unique_ptr<PageProbe>()> make;
};
inline void PrintTo(const PageKind& kind, std::ostream* os) { *os << kind.name; }

inline std::string WithoutBase(std::string_view s) {
  constexpr std::string_view kBase = "about:blank";
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(kBase, pos)) != std::string_view::npos; pos = hit + kBase.size()) {
    out.append(s, pos, hit - pos);
  }
  out.append(s, pos);
  return out;
}

class PageConformance : public ::testing::TestWithParam<PageKind> {
 protected:
  void SetUp() override {
    probe_ = GetParam().make();
    page().SetBeforeNavigate([this](const std::string& url, bool& cancel) {
      navigations_.push_back(url);
      cancel = cancel_;
    });
  }

  Page& page() { return probe_->page(); }
  void Write(std::string_view html, bool with_break = false) { page().WriteHtml(html, with_break); }

  std::vector<std::string> TextLines() {
    probe_->Settle();
    return Lines(probe_->Text());
  }
  // Live links as "target|caption", targets without the base.
  std::vector<std::string> Links() {
    probe_->Settle();
    std::vector<std::string> out;
    for (const ProbeLink& l : probe_->Links())
      out.push_back(WithoutBase(l.target) + "|" + l.caption);
    return out;
  }
  bool Click(size_t index) {
    probe_->Settle();
    bool clicked = probe_->Click(index);
    probe_->Settle();
    return clicked;
  }
  std::vector<std::string> Images() {
    probe_->Settle();
    return probe_->Images();
  }
  std::vector<std::string> Navigations() const {
    std::vector<std::string> out;
    for (const std::string& url : navigations_) out.push_back(WithoutBase(url));
    return out;
  }

  using Strings = std::vector<std::string>;

  std::unique_ptr<PageProbe> probe_;
  std::vector<std::string> navigations_;
  bool cancel_ = true;
};

TEST_P(PageConformance, StartsBlankAndFirstOutputStartsTheFreshPage) {
  EXPECT_TRUE(page().HasDocument());
  EXPECT_EQ(TextLines(), Strings{});
  EXPECT_EQ(Links(), Strings{});
  Write("<a href=\"hall\">first</a>");
  EXPECT_EQ(TextLines(), Strings{"first"});
  EXPECT_EQ(Links(), Strings{"hall|first"});
}

TEST_P(PageConformance, WritesAppendUntilClosedThenTheNextWriteStartsAfresh) {
  Write("a");
  Write("b");
  page().CloseStream();
  EXPECT_EQ(TextLines(), Strings{"ab"}) << "a closed page keeps showing its content";
  Write("c");
  EXPECT_EQ(TextLines(), Strings{"c"});
  Write("d", true);
  Write("e");
  EXPECT_EQ(TextLines(), (Strings{"cd", "e"}));
}

TEST_P(PageConformance, AnEmptyWriteAfterCloseStillEmptiesThePage) {
  Write("<a href=\"x\">old</a>");
  page().CloseStream();
  Write("");
  EXPECT_EQ(TextLines(), Strings{});
  EXPECT_EQ(Links(), Strings{});
}

TEST_P(PageConformance, MarkupIsParsedAcrossWrites) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    Strings links;
    Strings text;
  };
  const Case cases[] = {
      {"tag split in an attribute name", {"<a hr", "ef=\"x\">go</a>"}, {"x|go"}, {"go"}},
      {"tag split in its value", {"<a href=\"ha", "ll\">go</a>"}, {"hall|go"}, {"go"}},
      {"element split over three writes", {"<a href=\"y\">", "go", "</a>"}, {"y|go"}, {"go"}},
      {"end tag split", {"<a href=\"z\">go</", "a> on"}, {"z|go"}, {"go on"}},
      {"comment split", {"<!-- <a href=\"no\">", "hidden</a> -->", "shown"}, {}, {"shown"}},
      {"character reference split", {"AT&am", "p;T"}, {}, {"AT&T"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page().CloseStream();
    for (const std::string& w : c.writes) Write(w);
    EXPECT_EQ(Links(), c.links);
    EXPECT_EQ(TextLines(), c.text);
  }
}

TEST_P(PageConformance, FollowingALinkReportsItsTargetAndCancelKeepsThePage) {
  Write("<a href=\"hall\">Hall</a> or <a href=\"yard\">Yard</a>");
  ASSERT_TRUE(Click(1));
  EXPECT_EQ(Navigations(), Strings{"yard"});
  EXPECT_EQ(TextLines(), Strings{"Hall or Yard"});
  EXPECT_EQ(Links(), (Strings{"hall|Hall", "yard|Yard"}));
  EXPECT_FALSE(Click(2));
  EXPECT_EQ(Navigations(), Strings{"yard"});
}

// A handler that fails has let nothing through, whatever it set before: the
// page stays, and its open stream goes on appending. (Whether the failure
// reaches the caller of the click is the page's own affair.)
TEST_P(PageConformance, ANavigationWhoseHandlerFailsDoesNotHappen) {
  Write("<p>kept</p><a href=\"hall\">Hall</a>");
  page().SetBeforeNavigate([this](const std::string& url, bool& cancel) {
    navigations_.push_back(url);
    cancel = false;
    throw PageError("the handler failed");
  });
  probe_->Settle();
  try {
    probe_->Click(0);
  } catch (const PageError&) {
  }
  probe_->Settle();
  EXPECT_EQ(Navigations(), Strings{"hall"});
  Write("<p>more</p>");
  EXPECT_EQ(TextLines(), (Strings{"kept", "Hall", "more"}));
  EXPECT_EQ(Links(), Strings{"hall|Hall"});
}

TEST_P(PageConformance, DisableLinksLeavesNoLinkToFollowAndKeepsCaptions) {
  for (int i = 1; i <= 5; ++i) {
    Write("<a href=\"loc" + std::to_string(i) + "\">Go" + std::to_string(i) + "</a><br/>");
  }
  ASSERT_EQ(Links().size(), 5u);
  page().DisableLinks();
  EXPECT_EQ(Links(), Strings{});
  EXPECT_FALSE(Click(0));
  EXPECT_EQ(Navigations(), Strings{});
  EXPECT_EQ(TextLines(), (Strings{"Go1", "Go2", "Go3", "Go4", "Go5"}));
}

TEST_P(PageConformance, LinksWrittenAfterDisableLinksAreLive) {
  Write("<a href=\"old\">Old</a>");
  page().DisableLinks();
  Write("<a href=\"new\">New</a>");
  EXPECT_EQ(Links(), Strings{"new|New"});
  ASSERT_TRUE(Click(0));
  EXPECT_EQ(Navigations(), Strings{"new"});
  page().DisableLinks();
  page().DisableLinks();  // nothing left to disable
  EXPECT_EQ(Links(), Strings{});
  EXPECT_EQ(TextLines(), Strings{"OldNew"});
}

// The parser copies a link left among its formatting elements around later
// text; a copy made after DisableLinks is inert, as its target is an old
// link's, until a new link takes the old one's place.
TEST_P(PageConformance, ACopyTheParserMakesOfAnInertLinkIsInert) {
  Write("<p><a href=\"x\">go</p>");
  page().DisableLinks();
  Write("t");
  Write("<p>u</p>");
  EXPECT_EQ(Links(), Strings{});
  Write("<a href=\"x\">new</a><p><a href=\"y\">y</p>v");
  EXPECT_EQ(Links(), (Strings{"x|new", "y|y", "y|v"})) << "copies of links of this move are live";
  EXPECT_EQ(TextLines(), (Strings{"go", "t", "u", "new", "y", "v"}));
}

// An anchor is made when its start tag ends: one whose tag an earlier write
// began (its name, even) before DisableLinks is new, and live, though its
// attributes are those of a link made inert.
TEST_P(PageConformance, ALinkWhoseTagEndsAfterDisableLinksIsLive) {
  struct Case {
    Strings before, after;  // the writes around DisableLinks, each on its own
    Strings text;
  };
  const Case cases[] = {
      {{"<a href=\"y\">1</a> <a href=\"y"}, {"\">2</a>"}, {"1 2"}},
      {{"<a href=\"y\">1</a> <a"}, {" href=\"y\">2</a>"}, {"1 2"}},
      {{"<a href=\"y\">1</a> <"}, {"a href=\"y\">2</a>"}, {"1 2"}},
      {{"<a href=\"y\">1</a> <"}, {"<a href=\"y\">2</a>"}, {"1 <2"}},
      {{"<a href=\"y\">1</a> "}, {"<", "a", " href=\"y\">2</a>"}, {"1 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before[0] + "|" + c.after[0]);
    page().CloseStream();
    for (const std::string& w : c.before) {
      Write(w);
      probe_->Settle();
    }
    page().DisableLinks();
    for (const std::string& w : c.after) {
      Write(w);
      probe_->Settle();
    }
    EXPECT_EQ(TextLines(), c.text);
    EXPECT_EQ(Links(), Strings{"y|2"});
  }
}

// A character reference that ends the output shows at once, and the
// document holds it once, whatever comes next; one inside raw text, a
// comment or an unfinished tag is left as the markup has it.
TEST_P(PageConformance, ACharacterReferenceAtTheEndOfTheOutputShowsAtOnce) {
  struct Case {
    std::vector<std::string> writes;  // the page is read after each
    std::vector<Strings> text;
    Strings links;
  };
  const Case cases[] = {
      {{"\xCA\xEE\xED\xE5\xF6&raquo;", "!"}, {{"Конец»"}, {"Конец»!"}}, {}},
      {{"a&#187;", "<br>b&#x2192;"}, {{"a»"}, {"a»", "b→"}}, {}},
      {{"<b>x&amp;</b> &lt;", "y"}, {{"x& <"}, {"x& <y"}}, {}},
      {{"<a href=\"h\" title=\"t&raquo;", "\">go</a>"}, {{}, {"go"}}, {"h|go"}},
      {{"<textarea>t&raquo;", "</textarea>z"}, {{}, {"z"}}, {}},
      {{"c<!-- c&raquo;", " -->d"}, {{"c"}, {"cd"}}, {}},
      {{"<xmp>x&raquo;", "</xmp>"}, {{"x&raquo;"}, {"x&raquo;"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writes[0]);
    page().CloseStream();
    for (size_t i = 0; i < c.writes.size(); ++i) {
      Write(c.writes[i]);
      EXPECT_EQ(TextLines(), c.text[i]) << "after write " << i + 1;
    }
    EXPECT_EQ(Links(), c.links);
  }
}

TEST_P(PageConformance, AnAnchorWithAnEmptyOrNoHrefIsNoLink) {
  Write("<a href=\"\">empty</a> <a>none</a> <a href=\"x\">x</a>");
  EXPECT_EQ(Links(), Strings{"x|x"});
}

TEST_P(PageConformance, FixImageSourcesPointsRelativeImagesAtTheFolder) {
  Write("<img src=\"x.gif\">");
  Write("<img src=\"file:///srv/pics/y.gif\">");
  page().FixImageSources("/opt/player/");
  EXPECT_EQ(Images(), (Strings{"/opt/player/x.gif", "file:///srv/pics/y.gif"}));
  page().FixImageSources("/elsewhere/");
  EXPECT_EQ(Images(), (Strings{"/opt/player/x.gif", "file:///srv/pics/y.gif"}))
      << "a fixed source holds no base any more";
  Write("<img src=\"z.gif\">");
  page().FixImageSources("/opt/player/");
  EXPECT_EQ(Images(),
            (Strings{"/opt/player/x.gif", "file:///srv/pics/y.gif", "/opt/player/z.gif"}));
}

// Sources resolve as URLs do under the page's base, which stands for the
// folder: never above it, never at a host; the quest's <base href> counts.
TEST_P(PageConformance, FixImageSourcesResolvesSourcesInsideTheFolder) {
  struct Case {
    const char* markup;
    Strings images;  // after FixImageSources("/opt/player/")
  };
  const Case cases[] = {
      {"<img src=\"../up.gif\"><img src=\" pad.gif \"><img src=\"a%20b.gif\">",
       {"/opt/player/up.gif", "/opt/player/pad.gif", "/opt/player/a b.gif"}},
      {"<img src=\"//host/pic.png\"><img src=\"/p/./q/../x.gif?v=1\">",
       {"/opt/player/host/pic.png", "/opt/player/p/x.gif"}},
      {"<base href=\"pics/\"><img src=\"x.gif\"><img src=\"../y.gif\">",
       {"/opt/player/pics/x.gif", "/opt/player/y.gif"}},
      {"<base href=\"http://example.org/\"><img src=\"http://example.org/x.gif\">",
       {"http://example.org/x.gif"}},
      {"<base href=\"pics/\"><img src=\"about:blankx.gif\"><img src=\"about:blank/a/../y.gif\">",
       {"/opt/player/x.gif", "/opt/player/y.gif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    page().CloseStream();
    Write(c.markup);
    page().FixImageSources("/opt/player/");
    EXPECT_EQ(Images(), c.images);
  }
}

// A replay given up half-way leaves the page as it was, links, stream and
// all: an open stream goes on appending, a closed one starts afresh.
TEST_P(PageConformance, ACancelledReplayLeavesThePageAsItWas) {
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed stream" : "open stream");
    page().CloseStream();
    Write("<a href=\"old\">old</a>");
    page().DisableLinks();
    Write(" <a href=\"hall\">hall</a>");
    if (closed) page().CloseStream();
    page().BeginReplay();
    Write("<a href=\"replayed\">replayed</a>");
    page().DisableLinks();
    page().CloseStream();
    Write("more");
    page().CancelReplay();
    EXPECT_EQ(TextLines(), Strings{"old hall"});
    EXPECT_EQ(Links(), Strings{"hall|hall"});
    Write(" next");
    EXPECT_EQ(TextLines(), Strings{closed ? "next" : "old hall next"});
  }
}

// The page's style sheets and style attributes decide what shows, in the
// cascade's order; a sheet holds for what comes before it and after it,
// written in any number of pieces.
TEST_P(PageConformance, StyleSheetsDecideWhatShows) {
  struct Case {
    std::vector<std::string> writes;
    Strings text;
    Strings links;
  };
  const Case cases[] = {
      {{"<style>.hint{display:none} .hint.on{display:inline}</style>a<span class=\"hint\">h</span>"
        "<span class=\"hint on\">s</span><a class=\"hint\" href=\"x\">x</a><a class=\"hint on\" "
        "href=\"y\">y</a>"},
       {"asy"},
       {"y|y"}},
      {{"<style>#i{display:none} span{display:inline} .imp{display:none !important}</style><span "
        "id=\"i\">i</span><span class=\"imp\" style=\"display:inline\">imp</span><span style=\""
        "display:none\">n</span>v"},
       {"v"},
       {}},
      {{"<style>div > b{display:none} p b{text-transform:uppercase}</style><div><b>gone</b><i><b>"
        "kept</b></i></div><p>x<b>up</b></p>"},
       {"kept", "xUP"},
       {}},
      {{"<style>.v{visibility:hidden} .v .w{visibility:visible}</style>a<span class=\"v\">h<b "
        "class=\"w\">w</b><a href=\"z\">z</a></span>"},
       {"aw"},
       {}},
      {{"<style>.p{white-space:pre}</style><div class=\"p\">a  b</div><div style=\"white-space:"
        "pre-line\">c   d\ne</div>"},
       {"a  b", "c d", "e"},
       {}},
      {{"<style media=\"print\">.m{display:none}</style><style>@media print{.n{display:none}}"
        "@media screen{.o{display:none}}</style><span class=\"m\">m</span><span class=\"n\">n"
        "</span><span class=\"o\">o</span>"},
       {"mn"},
       {}},
      {{"<a class=\"late\" href=\"l\">late</a>k<style>.la", "te{display:none}</style>"},
       {"k"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writes[0]);
    page().CloseStream();
    for (const std::string& w : c.writes) Write(w);
    EXPECT_EQ(TextLines(), c.text);
    EXPECT_EQ(Links(), c.links);
  }
}

TEST_P(PageConformance, CyrillicTextAndTargetsSurviveTheRoundTrip) {
  // "Идти в зал" and "зал" in Windows-1251.
  Write("<a href=\"\xE7\xE0\xEB\">\xC8\xE4\xF2\xE8 \xE2 \xE7\xE0\xEB</a>");
  EXPECT_EQ(Links(), Strings{"\xE7\xE0\xEB|Идти в зал"});
  EXPECT_EQ(TextLines(), Strings{"Идти в зал"});
  ASSERT_TRUE(Click(0));
  EXPECT_EQ(Navigations(), Strings{"\xE7\xE0\xEB"});
}

}  // namespace pua::conformance

// At global scope: runs the suite against the pages that `factory` makes.
#define INSTANTIATE_PAGE_CONFORMANCE(page_name, factory)                      \
  namespace pua::conformance {                                                \
  INSTANTIATE_TEST_SUITE_P(page_name, PageConformance,                        \
                           ::testing::Values(PageKind{#page_name, factory}),  \
                           [](const auto& info) { return info.param.name; }); \
  }

#endif  // PUA_TESTS_VIEW_PAGE_CONFORMANCE_H_
