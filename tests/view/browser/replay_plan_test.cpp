// The browser page's replay planner without a browser: where the markup scan
// finds the parser clean, the groups it writes, links made inert in markup,
// what a replay sends and puts aside, and when a document is cut back
// instead of rebuilt. (browser_page_test.cpp shows, in a real browser, that
// what is planned makes the page a rebuild makes.)
#include "view/browser/replay_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/view/browser/replay_story.h"
#include "view/browser/markup_scan.h"

namespace pua::testing {
namespace {

// The operations of `moves` as the engine makes them (old links inert
// before each move but the first, pictures pointed at `folder` after each),
// merged as the page keeps them during a replay.
std::vector<ReplayOp> Replayed(const Moves& moves, const std::string& folder = "/opt/pua/") {
  DeferredOps ops;
  for (size_t i = 0; i < moves.size(); ++i) {
    if (i > 0) ops.Add(PageOp::kDisableLinks, {});
    for (const std::string& op : moves[i]) {
      if (op == "c")
        ops.Add(PageOp::kClose, {});
      else
        ops.Add(PageOp::kWrite, op);
    }
    ops.Add(PageOp::kFixImages, folder);
  }
  return ops.ops;
}

std::string OutputOf(const std::vector<ReplayOp>& ops) {
  std::string text;
  for (const ReplayOp& op : ops) {
    if (op.kind == PageOp::kWrite) text += op.text;
  }
  return text;
}

// What a document that took `moves` one by one holds: the output since its
// fresh page, with a checkpoint wherever a move began at a clean place.
HeldOutput Played(const Moves& moves, const std::string& folder = "/opt/pua/") {
  HeldOutput held;
  bool closed = true;
  for (size_t i = 0; i < moves.size(); ++i) {
    if (i > 0) {
      if (!closed && held.CheckpointDue()) held.NoteCheckpoint(held.text.size());
      held.NoteDisable();
    }
    for (const std::string& op : moves[i]) {
      if (op == "c") {
        closed = true;
        continue;
      }
      if (closed) held.Reset();
      closed = false;
      held.NoteWrite(op);
    }
    held.NoteFix(folder);
  }
  return held;
}

PlannedOp Find(const ReplayPlan& plan, PageOp kind) {
  for (const PlannedOp& op : plan.ops) {
    if (op.kind == kind) return op;
  }
  return {PageOp::kClose, {}, {}, 0, false};
}

TEST(MarkupScan, FindsTheParserCleanOnlyWhereItCanTell) {
  struct Case {
    std::string markup;
    bool clean;
  };
  const Case cases[] = {
      {"text", true},
      {"line<br>", true},
      {"<b>bold</b> <i>it</i> <a href=\"x\">X</a>", true},
      {"<p>para</p><div>block</div><center>c</center><h1>h</h1>", true},
      {"<font color=red size='2'>f</font>", true},
      {"<span title='it\"s'>quoted</span>", true},
      {"a picture <img src=\"a.png\" alt=\"A\"> and a break<br/>", true},
      {"text <!-- a comment --> more", true},
      {"a < b and c > d", true},
      {"a &amp; b", true},
      {"", false},
      {"   \n", false},                // the body has not begun
      {"<!-- only a comment -->", false},
      {"<b>bold", false},              // left open
      {"text<", false},                // a tag may begin
      {"text <a href=\"x", false},     // inside a tag
      {"text <a", false},              // a tag's name may go on
      {"text <!-- open", false},       // inside a comment
      {"a &amp", false},               // a character reference may go on
      {"a &amp;", false},              // one that ends the output is held back
      {"a line\r", false},             // may swallow a line feed
      {"<script>x()</script>after", false},
      {"<style>p{}</style>after", false},
      {"<table><tr><td>t</td></tr></table>after", false},
      {"<form></form>after", false},
      {"<iframe src=x></iframe>after", false},
      {"<a href=x onclick=\"go()\">X</a>", false},  // a handler
      {"<a href=x><a href=y>Y</a></a>", false},     // an anchor in an anchor
      {"<p>one<p>two</p></p>", false},              // a paragraph closes a paragraph
      {"<h1>one<h2>two</h2></h1>", false},          // a heading closes a heading
      {"<b>x</i></b>", false},                      // an end tag that closes nothing
      {"text</b>", false},
      {"<?php x ?>after", false},
      {"x<!-->y", false},
      {"x<!-- a --!> b -->y", false},
      {"<span a\"b=1>x</span>", false},  // an attribute name the parser takes apart
      {"<span a=b\"c>x</span>", false},  // an unquoted value with a quote
      {std::string("nul\0byte", 8), false},
  };
  for (const Case& c : cases) {
    const std::string& markup = c.markup;
    MarkupScan whole;
    EXPECT_EQ(whole.CleanAtEnd(markup), c.clean) << markup;
    // Taken on through the output a piece at a time, the scan ends as one of
    // all of it does (once it has given up, only that it has counts).
    for (size_t cut = 0; cut <= markup.size(); ++cut) {
      MarkupScan pieces;
      pieces.Scan(std::string_view(markup).substr(0, cut));
      EXPECT_EQ(pieces.CleanAtEnd(markup), c.clean) << markup << " cut at " << cut;
      if (whole.unknown)
        EXPECT_TRUE(pieces.unknown) << markup << " cut at " << cut;
      else
        EXPECT_EQ(pieces, whole) << markup << " cut at " << cut;
    }
  }
}

TEST(MarkupScan, KnowsWhereEachPictureEnds) {
  const std::string markup = "a <img src=\"x.png\"> b <IMG SRC=y.png alt=''> c";
  const size_t first = markup.find("> b") + 1;
  const size_t second = markup.find("> c") + 1;
  MarkupScan scan;
  scan.Scan(markup);
  EXPECT_EQ(scan.image_ends, (std::vector<size_t>{first, second}));
  EXPECT_TRUE(scan.ImagesIn(0, first));
  EXPECT_FALSE(scan.ImagesIn(first, second - 1));
  EXPECT_TRUE(scan.ImagesIn(first, second));
}

TEST(WithoutLinks, TakesOnlyTheHrefOfAnchorsAway) {
  struct Case {
    const char* markup;
    const char* expected;
  };
  const Case cases[] = {
      {"<a href=\"x\">X</a>", "<a>X</a>"},
      {"<A HREF=x class=c>X</A>", "<A class=c>X</A>"},
      {"<a class=\"h\" href='y' id=z>Y</a>", "<a class=\"h\" id=z>Y</a>"},
      {"<a href = \"spaced\" >S</a>", "<a >S</a>"},
      {"<a href=\"a>b\">quoted bracket</a>", "<a>quoted bracket</a>"},
      {"<a href>bare</a>", "<a>bare</a>"},
      {"<a data-href=\"x\" title=href>kept</a>", "<a data-href=\"x\" title=href>kept</a>"},
      {"<abbr href=\"x\">no anchor</abbr>", "<abbr href=\"x\">no anchor</abbr>"},
      {"<!-- <a href=\"x\"> -->text", "<!-- <a href=\"x\"> -->text"},
      {"<img src=a.png><br><a\nhref=z>Z</a>", "<img src=a.png><br><a>Z</a>"},
      {"plain text", "plain text"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutLinks(c.markup), c.expected) << c.markup;
}

TEST(Grouped, GroupsRunsOfLinesBetweenCleanPlacesAndKeepsTheMarkup) {
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(i) + " of the page<br>";
  struct Case {
    const char* name;
    std::string before;  // output before the write
    std::string write;
    bool groups;
  };
  const Case cases[] = {
      {"a page of lines", "", lines, true},
      {"after a line's end", "first<br>", lines, true},
      {"inside a bold left open", "<b>", lines, false},
      {"after a table", "<table><tr><td>t</td></tr></table>", lines, false},
      {"short", "", "one<br>two<br>", false},
      {"one long line", "", std::string(20000, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string all = c.before + c.write;
    MarkupScan scan;
    scan.Scan(c.before);
    std::vector<GroupSpan> spans;
    const std::string grouped = Grouped(c.write, c.before.size(), all, scan, &spans);
    EXPECT_EQ(WithoutGroups(grouped), c.write);
    EXPECT_EQ(!spans.empty(), c.groups);
    EXPECT_EQ(scan, [&] {
      MarkupScan whole;
      whole.Scan(all);
      return whole;
    }()) << "the scan is taken on through the write";
    for (const GroupSpan& g : spans) {
      const std::string_view group = std::string_view(grouped).substr(g.from, g.to - g.from);
      EXPECT_TRUE(group.starts_with("<pua-group style=\"display:block!important;"));
      EXPECT_TRUE(group.ends_with("<br></pua-group>"));
      EXPECT_EQ(WithoutGroups(group), all.substr(g.out_from, g.out_to - g.out_from));
      EXPECT_GE(g.out_to - g.out_from, kGroupChars);
      EXPECT_TRUE(MarkupScan().CleanAtEnd(std::string_view(all).substr(0, g.out_to)));
    }
  }
}

TEST(DeferredOps, MergesWritesAndDropsLooksWithNothingNewToLookAt) {
  DeferredOps ops;
  ops.Add(PageOp::kWrite, "old");
  ops.Add(PageOp::kClose, {});
  ops.Add(PageOp::kWrite, "a");  // a fresh page: what came before is gone
  ops.Add(PageOp::kWrite, "b");
  ops.Add(PageOp::kDisableLinks, {});
  ops.Add(PageOp::kFixImages, "/f/");
  ops.Add(PageOp::kDisableLinks, {});  // nothing written since
  ops.Add(PageOp::kFixImages, "/f/");
  ops.Add(PageOp::kFixImages, "/g/");  // another folder
  ops.Add(PageOp::kWrite, "c");
  ops.Add(PageOp::kDisableLinks, {});
  const std::vector<ReplayOp> expected = {
      {PageOp::kWrite, "ab"},      {PageOp::kDisableLinks, {}}, {PageOp::kFixImages, "/f/"},
      {PageOp::kFixImages, "/g/"}, {PageOp::kWrite, "c"},       {PageOp::kDisableLinks, {}}};
  EXPECT_EQ(ops.ops, expected);
  EXPECT_FALSE(ops.closed);
}

// What any plan must hold to: the writes stand for the replay's output in
// order, their markup is that output with groups (and, written quietly,
// without links), checkpoints lie at clean places, and what is put aside
// is, joined, the output it stands for.
void ExpectSound(const ReplayPlan& plan, size_t from, std::string_view all) {
  std::string written;
  size_t last_checkpoint = 0;
  MarkupScan scan;  // taken on from checkpoint to checkpoint
  for (const PlannedOp& op : plan.ops) {
    switch (op.kind) {
      case PageOp::kWrite:
        EXPECT_EQ(WithoutGroups(op.markup), op.text);
        written += op.text;
        break;
      case PageOp::kQuietWrite:
        EXPECT_EQ(WithoutGroups(op.markup), WithoutLinks(op.text));
        written += op.text;
        break;
      case PageOp::kPutAside: {
        std::string joined;
        for (const std::string& piece : plan.pieces) {
          EXPECT_TRUE(piece.ends_with(kGroupEndTag));
          joined += piece;
        }
        EXPECT_TRUE(joined.starts_with("<pua-group "));
        EXPECT_EQ(WithoutGroups(joined), WithoutLinks(op.text));
        written += op.text;
        break;
      }
      case PageOp::kCheckpoint:
        EXPECT_GT(op.at, last_checkpoint);
        EXPECT_EQ(op.at, from + written.size()) << "a checkpoint where a move began";
        EXPECT_TRUE(scan.CleanAtEnd(all.substr(0, op.at)));
        last_checkpoint = op.at;
        break;
      default:
        break;
    }
  }
  EXPECT_EQ(written, all.substr(from));
}

TEST(PlanReplay, SendsTheOutputGroupedWithItsOldLinksInertAndItsEndFirst) {
  struct Case {
    const char* name;
    Moves moves;
    bool aside;      // whether a run of older output is put aside
    bool pictures;   // whether what is put aside has pictures
  };
  const std::vector<Case> cases = {
      {"rooms", Rooms(0, 2000), true, false},
      {"lines running on across moves", Words(30000), true, false},
      {"pictures in every move",
       [] {
         Moves moves = Rooms(0, 1500);
         for (auto& m : moves) m.push_back(" <img src=\"pics/a.png\"><br>");
         return moves;
       }(),
       true, true},
      {"a fresh page in the middle", Plus(Plus(Rooms(0, 300), {{"c"}}), Rooms(300, 2000)), true,
       false},
      {"a table early on", Plus(Plus(Rooms(0, 3), {{"<table><tr><td>t</td></tr></table>"}}),
                                Rooms(3, 2000)),
       false, false},
      {"short", Rooms(0, 10), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ReplayOp> ops = Replayed(c.moves);
    const std::string all = OutputOf(ops);
    const ReplayPlan plan = PlanReplay(ops, 0, all, MarkupScan(), 4096, 64 << 10);
    ExpectSound(plan, 0, all);
    const PlannedOp aside = Find(plan, PageOp::kPutAside);
    EXPECT_EQ(aside.kind == PageOp::kPutAside, c.aside);
    EXPECT_EQ(!plan.pieces.empty(), c.aside);
    EXPECT_EQ(aside.pictures, c.pictures);
    EXPECT_EQ(plan.aside_folder.has_value(), c.pictures);
    if (c.aside) {
      EXPECT_GT(aside.text.size(), all.size() / 2) << "most of the page";
      EXPECT_LE(all.find(aside.text) + aside.text.size(), all.size() - 4096) << "before the end";
      ASSERT_GT(plan.pieces.size(), 1u);
      // Pieces of about 64 KB (less the links taken out).
      for (size_t i = 0; i + 1 < plan.pieces.size(); ++i)
        EXPECT_GE(plan.pieces[i].size(), 32u << 10);
    }
    // Writes before the last move's go quietly, with their links inert; the
    // reader's place is where the last move began, before it.
    size_t show = plan.ops.size();
    for (size_t i = 0; i < plan.ops.size(); ++i) {
      if (plan.ops[i].kind == PageOp::kShowLastMove) {
        EXPECT_EQ(show, plan.ops.size()) << "once";
        show = i;
      }
      if (plan.ops[i].kind == PageOp::kQuietWrite) {
        EXPECT_LT(i, show);
      }
    }
    ASSERT_LT(show, plan.ops.size());
    EXPECT_EQ(plan.ops[show - 1].kind, PageOp::kDisableLinks);
    EXPECT_EQ(plan.ops.back().kind, PageOp::kFixImages);
  }
}

TEST(PlanReplay, PutsPicturesAsideOnlyWhenTheyAllGoToOneFolderAfterThem) {
  Moves moves = Rooms(0, 1500);
  for (auto& m : moves) m.push_back(" <img src=\"pics/a.png\"><br>");
  struct Case {
    const char* name;
    std::vector<ReplayOp> ops;
    bool aside;
  };
  std::vector<ReplayOp> two_folders = Replayed(moves);
  two_folders.insert(two_folders.begin() + 3, {PageOp::kFixImages, "/elsewhere/"});
  std::vector<ReplayOp> none = Replayed(moves);
  std::erase_if(none, [](const ReplayOp& op) { return op.kind == PageOp::kFixImages; });
  const std::vector<Case> cases = {
      {"one folder", Replayed(moves), true},
      {"two folders", two_folders, false},
      {"no folder", none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string all = OutputOf(c.ops);
    const ReplayPlan plan = PlanReplay(c.ops, 0, all, MarkupScan(), 4096, 64 << 10);
    ExpectSound(plan, 0, all);
    EXPECT_EQ(!plan.pieces.empty(), c.aside);
    if (c.aside) {
      EXPECT_EQ(plan.aside_folder, "/opt/pua/");
    }
  }
}

// A move that ends inside a tag (the tag's name, even) goes as it is, and
// watched: the page notes what its end leaves of the tag, so that an anchor
// the next move ends is taken for the tag's, not for a copy of a link made
// inert.
TEST(PlanReplay, SendsAMoveThatEndsInsideATagAsItIsWatched) {
  const Moves cases[] = {
      {{"<a href=\"y\">1</a> <a href=\"y"}, {"\">2</a>"}},
      {{"<a href=\"y\">1</a> <a"}, {" href=\"y\">2</a>"}},
      {{"<a href=\"y\">1</a> <"}, {"a href=\"y\">2</a>"}},
  };
  for (const Moves& moves : cases) {
    SCOPED_TRACE(moves[0][0]);
    const std::vector<ReplayOp> ops = Replayed(moves);
    const std::string all = OutputOf(ops);
    const ReplayPlan plan = PlanReplay(ops, 0, all, MarkupScan(), 4096, 64 << 10);
    ExpectSound(plan, 0, all);
    ASSERT_FALSE(plan.ops.empty());
    EXPECT_EQ(plan.ops[0].kind, PageOp::kWrite);
    EXPECT_EQ(plan.ops[0].markup, moves[0][0]);
    EXPECT_EQ(Find(plan, PageOp::kCheckpoint).kind, PageOp::kClose) << "no clean place";
  }
}

TEST(PlanReplay, LeavesCheckpointsWhereMovesBeginDenselyNearTheEnd) {
  const std::vector<ReplayOp> ops = Replayed(Rooms(0, 3000));
  const std::string all = OutputOf(ops);
  const ReplayPlan plan =
      PlanReplay(ops, 0, all, MarkupScan(), std::numeric_limits<size_t>::max(), 64 << 10);
  ExpectSound(plan, 0, all);
  std::vector<size_t> near, far;
  for (const PlannedOp& op : plan.ops) {
    if (op.kind == PageOp::kCheckpoint)
      (all.size() - op.at <= (64 << 10) ? near : far).push_back(op.at);
  }
  // Every move that begins in the last 64 KB.
  std::vector<size_t> starts;
  size_t start = 0;
  for (int i = 0; i < 3000; ++i) {
    if (i > 0 && all.size() - start <= (64 << 10)) starts.push_back(start);
    start += OutputOf(Replayed({Room(i)})).size();
  }
  EXPECT_EQ(near, starts);
  ASSERT_GE(far.size(), 2u);
  for (size_t i = 1; i < far.size(); ++i) EXPECT_GE(far[i] - far[i - 1], 16u << 10);
  EXPECT_LT(far.size(), all.size() / (16 << 10) + 1) << "about one in 16 KB before";
}

TEST(PlanCutBack, CutsBackWhereTheDocumentAndTheReplayAgreeAtACleanPlace) {
  const Moves words = Words(150);
  struct Case {
    const char* name;
    Moves played;
    Moves replayed;
    int shared_moves;  // the place: after this many moves of the replay; -1: no cut
    bool scripts_on = false;
  };
  const std::vector<Case> cases = {
      {"back one move", Rooms(0, 5), Rooms(0, 4), 3},
      {"back three moves", Rooms(0, 6), Rooms(0, 3), 2},
      {"the same moves again", Rooms(0, 4), Rooms(0, 4), 3},
      {"forward a move", Rooms(0, 4), Rooms(0, 5), 3},
      {"another way from the third move", Rooms(0, 5), Plus(Rooms(0, 3), Rooms(7, 9)), 3},
      {"far back on a long page", Rooms(0, 80), Rooms(0, 12), 11},
      {"back mid-line", words, Moves(words.begin(), words.begin() + 41), 40},
      {"text running on across moves", kLineRuns, Moves(kLineRuns.begin(), kLineRuns.end() - 1),
       2},
      {"back to where a bold was closed", kOpenAcross,
       Moves(kOpenAcross.begin(), kOpenAcross.end() - 1), 2},
      {"back into an open bold", kOpenAcross, Moves(kOpenAcross.begin(), kOpenAcross.begin() + 2),
       -1},
      {"a fresh page in the middle", Plus({{"<a href=\"old\">old</a>"}, {"c", "new "}}, Rooms(0, 3)),
       Plus({{"<a href=\"old\">old</a>"}, {"c", "new "}}, Rooms(0, 2)), 3},
      {"a fresh page after the place", Plus(Rooms(0, 3), {{"c", "<a href=\"n\">N</a>"}}),
       Rooms(0, 2), -1},
      {"pictures", kPictures, Moves(kPictures.begin(), kPictures.end() - 1), 1},
      {"a character reference ends a move", {{"a &amp"}, {"; b <a href=\"x\">X</a>"}, {"c"}},
       {{"a &amp"}, {"; b <a href=\"x\">X</a>"}}, -1},
      {"a link tag left open at the end of a move",
       {{"<a href=\"y\">1</a> <a href=\"y"}, {"\">2</a>"}, {"c"}},
       {{"<a href=\"y\">1</a> <a href=\"y"}, {"\">2</a>"}}, -1},
      {"a link tag's name split across a move", {{"a <a"}, {" href=\"y\">Y</a>"}, {"b"}},
       {{"a <a"}, {" href=\"y\">Y</a>"}}, -1},
      {"a tag begun at the end of a move", {{"a <"}, {"a href=\"y\">Y</a>"}, {"b"}},
       {{"a <"}, {"a href=\"y\">Y</a>"}}, -1},
      {"a page script", Plus(Rooms(0, 2), {{"<script>document.body.append('s')</script>"}}),
       Rooms(0, 2), -1},
      {"a handler, the quest's scripts off",
       Plus(Rooms(0, 2), {{"<a href=\"h\" onmouseover=\"x()\">H</a>"}, {"more"}}),
       Plus(Rooms(0, 2), {{"<a href=\"h\" onmouseover=\"x()\">H</a>"}}), -1},
      {"a script after the place, the quest's scripts off", Rooms(0, 4),
       Plus(Rooms(0, 3), {{"<script>x()</script>"}}), 3},
      {"a script after the place, the quest's scripts on", Rooms(0, 4),
       Plus(Rooms(0, 3), {{"<script>x()</script>"}}), -1, true},
      {"a table", Plus(Rooms(0, 2), {{"<table><tr><td>cell</td></tr></table>"}, {"after"}}),
       Plus(Rooms(0, 2), {{"<table><tr><td>cell</td></tr></table>"}}), -1},
      {"nothing made inert", Rooms(0, 4), Rooms(0, 1), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldOutput held = Played(c.played);
    const std::vector<ReplayOp> ops = Replayed(c.replayed);
    const std::string all = OutputOf(ops);
    const std::optional<CutBackPlan> cut = PlanCutBack(held, ops, c.scripts_on);
    ASSERT_EQ(cut.has_value(), c.shared_moves >= 0);
    if (!cut) continue;
    // The place where that move of the replay (since its fresh page) began.
    const Moves replayed(c.replayed.begin(), c.replayed.begin() + c.shared_moves);
    EXPECT_EQ(cut->at, OutputOf(Replayed(replayed)).size());
    EXPECT_EQ(cut->output, all);
    EXPECT_EQ(held.text.substr(0, cut->at), all.substr(0, cut->at));
    EXPECT_EQ(OutputOf(cut->tail), all.substr(cut->at));
    const ReplayPlan plan =
        PlanReplay(cut->tail, cut->at, cut->output, cut->scan, 4096, 64 << 10);
    ExpectSound(plan, cut->at, all);
  }
}

TEST(HeldOutput, ACutBackForgetsWhatFollowsThePlace) {
  HeldOutput held = Played(Rooms(0, 6));
  ASSERT_GE(held.checkpoints.size(), 3u);
  const size_t at = held.checkpoints[2];
  held.NoteCutBack(at);
  EXPECT_EQ(held.text.size(), at);
  EXPECT_EQ(held.checkpoints.back(), at);
  EXPECT_EQ(held.last_disable, at);
  EXPECT_LE(held.last_fix, at);
  EXPECT_TRUE(held.scan.CleanAtEnd(held.text));
  EXPECT_FALSE(held.CheckpointDue()) << "the place is remembered already";
  held.NoteWrite("more<br>");
  EXPECT_TRUE(held.CheckpointDue());
}

}  // namespace
}  // namespace pua::testing
