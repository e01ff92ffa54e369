// Replays on the browser page: what the replay planner plans makes, in a
// real browser, the page the operations make one by one, whether the
// document is cut back or rebuilt, and while older output is filled in.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/view/browser/browser_page_fixture.h"
#include "tests/view/browser/gui_support.h"
#include "tests/view/browser/replay_story.h"
#include "tests/view/page_probe.h"
#include "text/cp1251.h"
#include "view/browser/browser_page.h"
#include "view/browser/browser_page_testing.h"

namespace pua::testing {
namespace {

// A replay shows the page its operations make one by one, though the page
// hands the document only its writes and the last DisableLinks and
// FixImageSources: the same text, the same live links, every other link
// inert, every picture found.
TEST_F(BrowserPageTest, AReplayShowsThePageItsOperationsMakeOneByOne) {
  struct Case {
    const char* name;
    std::vector<std::string> ops;  // "d", "f", "c", or a write (UTF-8)
  };
  std::vector<Case> cases = {
      {"moves",
       {"<p>one <img src=\"pics/a.png\"> <a href=\"a\">A</a>", "d", "f",
        "<p>two <a href=\"b\">B</a><img src=\"pics/b.png\">", "d", "f",
        "<p>three <a href=\"c\">C</a> <a href=\"d\">D</a>", "f"}},
      {"a link open across a move",
       {"<a href=\"x\">one", "d", " two</a> <a href=\"y\">Y</a>", "d", "<a href=\"z\">Z</a>"}},
      {"formatting the parser carries over",
       {"<b><a href=\"p\">bold", "d", "</b> after</a> <i>it", "d", "al</i><a href=\"q\">Q</a>"}},
      {"a link tag left open across a move, with a link made inert's attributes",
       {"<a href=\"x\">old</a><a href=\"y\">first</a> <a href=\"y", "d", "\">second</a>"}},
      {"a link tag's name split across writes",
       {"<a href=\"y\">first</a> <a", "d", " href=\"y\">second</a>", "d", "<",
        "a href=\"y\">third</a>"}},
      {"a character reference split across writes at the end", {"a", "d", "b &g", "t", ";"}},
      {"a fresh page in the middle",
       {"<a href=\"old\">old</a>", "d", "c", "<a href=\"n\">new</a>", "d", "<a href=\"m\">M</a>"}},
      {"a closed stream disabled", {"<a href=\"s\">S</a>", "c", "d", "f"}},
      {"more than a batch holds", {}},
  };
  // Moves of 300 KB each: the replay's writes come in several batches.
  std::vector<std::string>& big = cases.back().ops;
  for (int m = 0; m < 6; ++m) {
    std::string text = "<p>" + std::string(300000, 'x') + " <img src=\"pics/m.png\">";
    text += "<a href=\"m" + std::to_string(m) + "\">M</a>";
    big.insert(big.end(), {"d", text, "f"});
  }
  auto apply = [](BrowserPage& p, const Case& c) {
    for (const std::string& op : c.ops) {
      if (op == "d")
        p.DisableLinks();
      else if (op == "f")
        p.FixImageSources("/opt/pua/");
      else if (op == "c")
        p.CloseStream();
      else
        p.WriteHtml(Utf8ToCp1251(op), false);
    }
  };
  auto look = [](BrowserProbe& probe) {
    BrowserPage& p = probe.browser();
    EXPECT_TRUE(WaitUntilSettled(p));
    std::string seen = PageText(p) + "|links:";
    for (const conformance::ProbeLink& link : probe.Links()) seen += " " + link.target;
    seen +=
        "|inert: " +
        Evaluate(p, "document.querySelectorAll('a:not([href])').length").toString().toStdString();
    for (const std::string& image : probe.Images()) seen += "|" + image;
    return seen;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePage(QCoreApplication::applicationDirPath());
    apply(page(), c);
    const std::string live = look(*probe_);
    MakePage(QCoreApplication::applicationDirPath());
    page().BeginReplay();
    apply(page(), c);
    page().EndReplay();
    EXPECT_EQ(look(*probe_), live);
  }
}

// A replay of what the document already holds the beginning of (going back
// a move, forward again, a save of the same story) cuts the document back to
// where both agree and writes only the rest, where the parser stood clean
// there; elsewhere it rebuilds. Either way the reader sees what a rebuild
// shows: the same text in the same lines, the same live links, every other
// link inert, every picture found.
TEST_F(BrowserPageTest, AReplayOfWhatThePageHoldsCutsItBackToTheSamePage) {
  struct Case {
    const char* name;
    Moves played;
    Moves replayed;
    bool edited;  // whether the document is cut back rather than rebuilt
  };
  const Moves words = Words(150);
  const std::vector<Case> cases = {
      {"back one move", Rooms(0, 5), Rooms(0, 4), true},
      {"back three moves", Rooms(0, 6), Rooms(0, 3), true},
      {"the same moves again", Rooms(0, 4), Rooms(0, 4), true},
      {"forward a move", Rooms(0, 4), Rooms(0, 5), true},
      {"another way from the third move", Rooms(0, 5), Plus(Rooms(0, 3), Rooms(7, 9)), true},
      {"back inside a grouped page", Rooms(0, 80), Rooms(0, 77), true},
      {"far back on a grouped page", Rooms(0, 80), Rooms(0, 12), true},
      {"back inside a grouped page, mid-line", words, Moves(words.begin(), words.begin() + 41),
       true},
      {"text running on across moves", kLineRuns, Moves(kLineRuns.begin(), kLineRuns.end() - 1),
       true},
      {"back to where a bold was closed", kOpenAcross,
       Moves(kOpenAcross.begin(), kOpenAcross.end() - 1), true},
      {"back into an open bold", kOpenAcross, Moves(kOpenAcross.begin(), kOpenAcross.begin() + 2),
       false},
      {"formatting the parser carries over",
       {{"<b><a href=\"p\">bold"}, {"</b> after</a> <i>it"}, {"al</i><a href=\"q\">Q</a>"}},
       {{"<b><a href=\"p\">bold"}, {"</b> after</a> <i>it"}},
       false},
      {"a fresh page in the middle",
       Plus({{"<a href=\"old\">old</a>"}, {"c", "new "}}, Rooms(0, 3)),
       Plus({{"<a href=\"old\">old</a>"}, {"c", "new "}}, Rooms(0, 2)), true},
      {"a fresh page after the place", Plus(Rooms(0, 3), {{"c", "<a href=\"n\">N</a>"}}),
       Rooms(0, 2), false},
      {"pictures", kPictures, Moves(kPictures.begin(), kPictures.end() - 1), true},
      {"a character reference ends a move",
       {{"a &amp"}, {"; b <a href=\"x\">X</a>"}, {"c"}},
       {{"a &amp"}, {"; b <a href=\"x\">X</a>"}},
       false},
      {"a page script", Plus(Rooms(0, 2), {{"<script>document.body.append('script')</script>"}}),
       Rooms(0, 2), false},
      {"a handler", Plus(Rooms(0, 2), {{"<a href=\"h\" onmouseover=\"x()\">H</a>"}, {"more"}}),
       Plus(Rooms(0, 2), {{"<a href=\"h\" onmouseover=\"x()\">H</a>"}}), false},
      {"a table", Plus(Rooms(0, 2), {{"<table><tr><td>cell</td></tr></table>"}, {"after"}}),
       Plus(Rooms(0, 2), {{"<table><tr><td>cell</td></tr></table>"}}), false},
  };
  // A move as the engine makes one: old links inert, the output, pictures.
  auto move = [](BrowserPage& p, const std::vector<std::string>& m, bool first) {
    if (!first) p.DisableLinks();
    for (const std::string& op : m) {
      if (op == "c")
        p.CloseStream();
      else
        p.WriteHtml(Utf8ToCp1251(op), false);
    }
    p.FixImageSources("/opt/pua/");
  };
  auto replay = [&](BrowserPage& p, const Moves& moves) {
    p.BeginReplay();
    for (size_t i = 0; i < moves.size(); ++i) move(p, moves[i], i == 0);
    p.EndReplay();
  };
  auto look = [](BrowserProbe& probe) {
    BrowserPage& p = probe.browser();
    EXPECT_TRUE(WaitUntilSettled(p));
    std::string seen;
    for (const std::string& line : conformance::Lines(PageText(p))) seen += line + "\n";
    seen += "links:";
    for (const conformance::ProbeLink& link : probe.Links())
      seen += " " + link.target + "=" + link.caption;
    seen +=
        "\ninert: " +
        Evaluate(p, "document.querySelectorAll('a:not([href])').length").toString().toStdString();
    seen += "\nheight: " +
            Evaluate(p, "document.documentElement.scrollHeight").toString().toStdString();
    for (const std::string& image : probe.Images()) seen += "\n" + image;
    return seen;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePage(QCoreApplication::applicationDirPath());
    for (size_t i = 0; i < c.played.size(); ++i) {
      move(page(), c.played[i], i == 0);
      WaitUntilSettled(page());
    }
    Evaluate(page(), "window.sameDocument = true");
    replay(page(), c.replayed);
    const std::string edited = look(*probe_);
    EXPECT_EQ(Evaluate(page(), "window.sameDocument === true").toBool(), c.edited);
    // And once more, from what the first replay left, and from a page that
    // a replay of what was played made.
    replay(page(), c.replayed);
    EXPECT_EQ(look(*probe_), edited) << "again";
    if (c.edited) {
      // What the page keeps of a document cut back rebuilds it when its
      // renderer ends.
      QSignalSpy failures(&page(), &BrowserPage::failed);
      ::kill(static_cast<pid_t>(page().view()->page()->renderProcessPid()), SIGKILL);
      ASSERT_TRUE(QTest::qWaitFor([&] { return failures.count() > 0; }, 60000));
      EXPECT_EQ(look(*probe_), edited) << "rebuilt";
      Evaluate(page(), "window.sameDocument = true");
      replay(page(), c.replayed);
      EXPECT_EQ(look(*probe_), edited) << "again, once rebuilt";
      EXPECT_TRUE(Evaluate(page(), "window.sameDocument === true").toBool()) << "once rebuilt";
    }
    MakePage(QCoreApplication::applicationDirPath());
    replay(page(), c.played);
    look(*probe_);
    Evaluate(page(), "window.sameDocument = true");
    replay(page(), c.replayed);
    EXPECT_EQ(look(*probe_), edited) << "after a replay";
    EXPECT_EQ(Evaluate(page(), "window.sameDocument === true").toBool(), c.edited)
        << "after a replay";
    MakePage(QCoreApplication::applicationDirPath());
    replay(page(), c.replayed);
    EXPECT_EQ(edited, look(*probe_));
  }
}

// A replay that makes a fresh page of a long output shows its end first and
// fills in what came before afterwards: once filled in, the document is what
// writing it all at once makes (the same lines, live links, inert links,
// groups and pictures), the reader's view is at the last move, and a cut
// back, a move or another replay that comes while it is being filled in
// sees the whole document.
TEST_F(BrowserPageTest, AReplayShowsItsEndFirstAndFillsInTheSamePage) {
  using Moves = std::vector<std::string>;  // a move's output each (UTF-8), "c" for a close
  auto rooms = [](int from, int to, const std::string& extra = "") {
    Moves moves;
    for (int i = from; i < to; ++i) {
      const std::string n = std::to_string(i);
      moves.push_back("<p>Room " + n + ".</p>Been here " + n + " times." + extra +
                      "<br/><a href=\"r" + n + "a\">On</a><br/><a href=\"r" + n +
                      "b\">Back</a><br/>");
    }
    return moves;
  };
  auto plus = [](Moves a, const Moves& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Moves words;  // lines of three moves each, each move a word
  for (int i = 0; i < 30000; ++i)
    words.push_back("w" + std::to_string(i) + (i % 3 == 2 ? "<br>" : " "));
  struct Case {
    const char* name;
    Moves moves;
    bool aside;  // whether anything is put aside
  };
  const std::vector<Case> cases = {
      {"rooms", rooms(0, 2000), true},
      {"pictures in every move",
       rooms(0, 1500, " <img src=\"pics/a.png\" width=\"8\" height=\"8\">"), true},
      {"lines running on across moves", words, true},
      {"a fresh page in the middle", plus(plus(rooms(0, 300), {"c"}), rooms(300, 2000)), true},
      {"a table early on",
       plus(plus(rooms(0, 3), {"<table><tr><td>t</td></tr></table>"}), rooms(3, 2000)), false},
      {"short", rooms(0, 10), false},
  };
  auto replay = [](BrowserPage& p, const Moves& moves) {
    p.BeginReplay();
    for (size_t i = 0; i < moves.size(); ++i) {
      if (i > 0) p.DisableLinks();
      if (moves[i] == "c")
        p.CloseStream();
      else
        p.WriteHtml(Utf8ToCp1251(moves[i]), false);
      p.FixImageSources("/opt/pua/");
    }
    p.EndReplay();
  };
  // `groups`: with how the output is grouped (a cut back groups what
  // follows the place anew, not as a replay would).
  auto look = [](BrowserProbe& probe, bool groups = true) {
    BrowserPage& p = probe.browser();
    EXPECT_TRUE(WaitUntilSettled(p));
    std::string seen;
    for (const std::string& line : conformance::Lines(PageText(p))) seen += line + "\n";
    seen += "links:";
    for (const conformance::ProbeLink& link : probe.Links()) seen += " " + link.target;
    seen += "\n" + Evaluate(p,
                            "[document.querySelectorAll('a:not([href])').length, "
                            "document.documentElement.scrollHeight].join(' ')")
                       .toString()
                       .toStdString();
    if (groups) {
      seen += "\n" + Evaluate(p,
                              "[document.querySelectorAll('pua-group').length, "
                              "document.querySelectorAll('pua-group pua-group').length, "
                              "document.body.childNodes.length].join(' ')")
                         .toString()
                         .toStdString();
    }
    for (const std::string& image : probe.Images()) seen += "\n" + image;
    return seen;
  };
  // Whether the reader sees the end of the page (the last move is short).
  auto at_the_end = [](BrowserPage& p) {
    return Evaluate(p,
                    "scrollY > 0 && scrollY + innerHeight >= "
                    "document.documentElement.scrollHeight - 1")
        .toBool();
  };
  auto progressive = [&] {
    MakePage(QCoreApplication::applicationDirPath());
    page().shown_first_bytes = 4096;
    page().fill_chunk_bytes = 1;  // a group a piece
  };
  auto at_once = [&](const Moves& moves) {
    MakePage(QCoreApplication::applicationDirPath());
    page().shown_first_bytes = std::numeric_limits<size_t>::max();
    replay(page(), moves);
    const std::string seen = look(*probe_);
    EXPECT_TRUE(at_the_end(page()));
    EXPECT_EQ(Evaluate(page(), "pua.filled()").toInt(), 0);
    return seen;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = at_once(c.moves);
    progressive();
    replay(page(), c.moves);
    EXPECT_TRUE(WaitUntilSettled(page(), 10000, /*filled=*/false));
    EXPECT_TRUE(at_the_end(page())) << "shown first";
    EXPECT_EQ(look(*probe_), whole);
    EXPECT_TRUE(at_the_end(page())) << "filled in";
    EXPECT_EQ(Evaluate(page(), "pua.filled()").toInt() > 0, c.aside);
  }
  // What comes while the older output is still being filled in.
  const Moves story = rooms(0, 4000);
  const Moves back(story.begin(), story.end() - 1);
  const Moves other = rooms(5000, 5100);
  struct Next {
    const char* name;
    std::function<void()> act;
    std::function<void()> expected;  // the same, on a page that took the story at once
    bool same_document;
  };
  const std::vector<Next> nexts = {
      {"back a move", [&] { replay(page(), back); }, [&] { replay(page(), back); }, true},
      {"a move",
       [&] {
         page().DisableLinks();
         Write("<a href=\"next\">Next</a>");
       },
       [&] {
         replay(page(), story);
         WaitUntilSettled(page());
         page().DisableLinks();
         Write("<a href=\"next\">Next</a>");
       },
       true},
      {"another story", [&] { replay(page(), other); }, [&] { replay(page(), other); }, false},
  };
  for (const Next& next : nexts) {
    SCOPED_TRACE(next.name);
    MakePage(QCoreApplication::applicationDirPath());
    page().shown_first_bytes = std::numeric_limits<size_t>::max();
    next.expected();
    const std::string expected = look(*probe_, false);
    progressive();
    // Right when the reader's part is shown, before any of the rest is sent:
    // what was put aside is then filled in in the document that showed it
    // (a replay that rebuilt would fill in nothing, the rest shown at once).
    bool acted = false;
    const auto connection = QObject::connect(&page(), &BrowserPage::batchApplied, [&] {
      if (std::exchange(acted, true)) return;
      page().shown_first_bytes = std::numeric_limits<size_t>::max();
      next.act();
    });
    replay(page(), story);
    EXPECT_EQ(look(*probe_, false), expected);
    QObject::disconnect(connection);
    EXPECT_TRUE(acted);
    EXPECT_EQ(Evaluate(page(), "pua.filled() > 0").toBool(), next.same_document);
    EXPECT_FALSE(Evaluate(page(), "pua.filling()").toBool());
  }
}

}  // namespace
}  // namespace pua::testing
