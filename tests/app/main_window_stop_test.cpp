// The desktop player's window when quest code or a page runs long: the
// question whether to stop it, wherever it runs, and a page that hangs,
// fills memory or navigates without end, after which play goes on.
#include "tests/app/main_window_support.h"

namespace pua::testing {
namespace {

// A block that never ends, wherever it runs, brings the question; stopping
// ends that block with an error of its own, which the player treats like any
// other error of quest code: nothing is reported, what the block wrote stays,
// and the play goes on.
TEST_F(MainWindowTest, AsksWhetherToStopABlockThatRunsLongWhereverItRuns) {
  const std::string next = ":next\nprintln(\"next works\")\n";
  const std::string spin =
      "println(\"written before\")\n"
      "btnl(\"next\", \"Next\")\n"
      "while true do end\n";
  struct Case {
    const char* name;
    std::string quest;  // UTF-8
    const char* link;   // clicked after opening; null: the opening block spins
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
  };
  const Case cases[] = {
      {"the opening block", ":start\n" + spin + "endl\n" + next, nullptr, {}, {}},
      {"a link's block",
       ":start\nbtnl(\"loop\", \"Loop\")\nendl\n:loop\n" + spin + "endl\n" + next,
       "loop",
       {},
       {}},
      {"the common block",
       ":start\nbtnl(\"loop\", \"Loop\")\nendl\n"
       ":common\nif not spun then\nspun = true\n" +
           spin + "end\nendl\n:loop\nprintln(\"the target's block ran\")\nendl\n" + next,
       "loop",
       {"the target's block ran"},
       {}},
      {"a block run through proc",
       ":start\nbtnl(\"loop\", \"Loop\")\nendl\n"
       ":loop\nproc(\"spin\")\nprintln(\"after proc\")\nendl\n:spin\n" +
           spin + "endl\n" + next,
       "loop",
       {},
       {"after proc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindow();
    AskSoon();
    bool shown_while_asking = false;
    SlowScriptAnswerer answerer([&](int) {
      shown_while_asking = QTest::qWaitFor(
          [&] { return PageText(page()).find("written before") != std::string::npos; });
      return true;
    });
    OpenThroughMenu(WriteQuest("spin.pua", c.quest));
    if (c.link) Click(c.link);
    ASSERT_EQ(answerer.questions().size(), 1u);
    const SlowScriptAnswerer::Question& asked = answerer.questions()[0];
    EXPECT_EQ(asked.title, "gui_tests");
    EXPECT_EQ(asked.icon, QMessageBox::Warning);
    EXPECT_EQ(asked.text, QString::fromUtf8("Сценарий квеста не отвечает."));
    EXPECT_EQ(asked.buttons,
              QStringList({QString::fromUtf8("Остановить"), QString::fromUtf8("Подождать")}));

    EXPECT_TRUE(shown_while_asking) << "the page shows the block's output while it asks";
    std::string text = PageText(page());
    EXPECT_NE(text.find("written before"), std::string::npos) << text;
    for (const std::string& s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << text;
    for (const std::string& s : c.not_shown) EXPECT_EQ(text.find(s), std::string::npos) << text;
    Click("next");
    text = PageText(page());
    EXPECT_NE(text.find("next works"), std::string::npos) << text;
    EXPECT_EQ(answerer.questions().size(), 1u);
    EXPECT_TRUE(errors_.NoBoxes());
  }
}

// While the question is open, the chunk that asks is still on the stack:
// nothing may start another move or File, Open. A link followed meanwhile
// (by the quest's own script: the box keeps the mouse off the window) is
// never run inside the block. During a move the page does not take it at all,
// as with any click before a move is answered; otherwise it waits and is
// followed once the block has ended. Waiting lets the block go on, and the
// question comes again.
TEST_F(MainWindowTest, NothingStartsWhileTheQuestionIsOpenAndWaitingAsksAgain) {
  // Notes whether the link's block ever ran while it still spun.
  const std::string spin =
      "println(\"written before\")\n"
      "btnl(\"other\", \"Other\")\n"
      "while true do if other_ran then seen_nested = \"yes\" end end\n";
  const std::string other = ":other\nother_ran = (other_ran or 0) + 1\nprintln(\"other ran\")\n";
  struct Case {
    const char* name;
    std::string quest;  // UTF-8
    bool in_a_move;     // the spinning block is a link's; else the opening block
  };
  const Case cases[] = {
      {"a link's block",
       ":start\nbtnl(\"loop\", \"Loop\")\nendl\n:loop\n" + spin + "endl\n" + other, true},
      {"the opening block of File, Open", ":start\n" + spin + "endl\n" + other, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindow();
    AskSoon();
    const QString first = WriteQuest("first.pua", ":start\nbtnl(\"other\", \"Other\")\n");
    const QString spinning = WriteQuest("spin.pua", c.quest);
    if (!c.in_a_move) OpenThroughMenu(first);  // its link stays live below

    bool dialog_shown = false;
    SlowScriptAnswerer answerer([&](int n) {
      if (n > 1) return true;
      // Outside a move the page is idle until the report arrives, and then
      // holds it; a few turns of the loop give a wrong dispatch its chance.
      if (!c.in_a_move) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page().Busy(); }));
      }
      EXPECT_TRUE(QTest::qWaitFor([&] { return ClickLinkInDocument(page(), "other"); }));
      if (!c.in_a_move) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return page().Busy(); }));
      }
      QTest::qWait(100);
      WhenShown(window_->open_dialog, [&](QFileDialog* d) {
        dialog_shown = true;
        d->reject();
      });
      window_->open_action->trigger();
      window_->OpenQuestFile(first);  // as the command line's quest would be
      return false;
    });
    OpenThroughMenu(spinning);
    if (c.in_a_move) Click("loop");
    EXPECT_EQ(answerer.questions().size(), 2u) << "waiting asks again";
    EXPECT_FALSE(dialog_shown);
    EXPECT_GE(window_->session->quest().text().FindLocation("other"), 0)
        << "the first quest was reopened";
    EXPECT_EQ(Global("seen_nested"), "");
    const std::string text = PageText(page());
    EXPECT_NE(text.find("written before"), std::string::npos) << text;
    if (c.in_a_move) {
      EXPECT_EQ(Global("other_ran"), "");
      Click("other");
    }
    EXPECT_EQ(Global("other_ran"), "1");
    EXPECT_TRUE(errors_.NoBoxes());
  }
}

// A quest whose page navigates from its own script without end: every
// navigation the page reports is a move (here to a place no label names, so
// only the common block runs), the page stays, and the window still takes
// commands. Closing the window ends it.
// A script in the quest's page that never ends hangs the document, not the
// engine: the player asks the same question, stopping rebuilds the page as it
// was written but without the quest's scripts, and play goes on; the next
// quest opened has them again.
TEST_F(MainWindowTest, AsksWhetherToStopAPageScriptThatHangsAndPlayGoesOn) {
  page().stop_question.after = std::chrono::milliseconds(300);
  SlowScriptAnswerer answerer([](int) { return true; });
  OpenThroughMenu(WriteQuest("hang.pua",
                             ":start\nprintln(\"written before\")\n"
                             "println(\"<script>while (true) {}</script>\")\n"
                             "btnl(\"next\", \"Next\")\nendl\n"
                             ":next\nprintln(\"next works\")\nendl\n"));
  ASSERT_EQ(answerer.questions().size(), 1u);
  EXPECT_EQ(answerer.questions()[0].text, QString::fromUtf8("Сценарий квеста не отвечает."));
  EXPECT_NE(PageText(page()).find("written before"), std::string::npos);
  Click("next");
  EXPECT_NE(PageText(page()).find("next works"), std::string::npos);
  EXPECT_EQ(answerer.questions().size(), 1u);
  EXPECT_TRUE(errors_.NoBoxes());

  const std::string played = PageText(page());
  OpenThroughMenu("nosuch.pua");
  ASSERT_TRUE(errors_.WaitForBox());
  Settle();
  EXPECT_EQ(PageText(page()), played) << "a quest that cannot be opened leaves the page";
  OpenThroughMenu(WriteQuest("scripted.pua",
                             ":start\ncls()\nprintln(\"<p>on</p>"
                             "<script>document.body.append('ran')</script>\")\nendl\n"));
  EXPECT_NE(PageText(page()).find("ran"), std::string::npos) << PageText(page());
  EXPECT_EQ(errors_.boxes().size(), 1u);
}

// A page that was only slow (its script ends by itself, as on a loaded
// machine a document can stay silent for a while): the question it brought
// goes by itself once the document answers, nothing is stopped, and play
// goes on with the page's scripts.
TEST_F(MainWindowTest, TheQuestionAboutAPageThatAnswersAgainGoesByItself) {
  page().stop_question.after = std::chrono::milliseconds(300);
  bool withdrawn = false;
  SlowScriptAnswerer answerer([&](int) {
    withdrawn = QTest::qWaitFor([] { return !SlowScriptQuestionOpen(); }, kPatienceMs);
    return true;  // too late when it went: nothing to stop
  });
  OpenThroughMenu(WriteQuest(
      "slow.pua", ":start\nprintln(\"written<script>const end = Date.now() + 2000;"
                  " while (Date.now() < end) {} document.body.append('ran')</script>\")\n"
                  "btnl(\"next\", \"Next\")\nendl\n:next\nprintln(\"next works\")\nendl\n"));
  ASSERT_EQ(answerer.questions().size(), 1u);
  EXPECT_TRUE(withdrawn) << "the question stayed after the document answered";
  EXPECT_NE(PageText(page()).find("ran"), std::string::npos) << PageText(page());
  Click("next");
  EXPECT_NE(PageText(page()).find("next works"), std::string::npos) << PageText(page());
  EXPECT_TRUE(errors_.NoBoxes());
}

// A block that writes more than the page holds: the write is refused as a
// page error, shown in the error report like the other page errors, the move
// is not also a navigation away, and the play goes on from what the block
// wrote before it.
TEST_F(MainWindowTest, OutputPastWhatThePageHoldsIsRefusedAndPlayGoesOn) {
  page().max_page_bytes = 1000;
  OpenThroughMenu(WriteQuest("big.pua",
                             ":start\nprintln(\"start\")\nbtnl(\"big\", \"Big\")\nendl\n"
                             ":big\nbtnl(\"after\", \"After\")\nprint(string.rep(\"x\", 2000))\n"
                             "println(\"not written\")\nendl\n"
                             ":after\nprintln(\"after works\")\nendl\n"));
  Click("big");
  ASSERT_TRUE(errors_.WaitForBox());
  ASSERT_EQ(errors_.boxes().size(), 1u);
  EXPECT_EQ(errors_.boxes()[0].text, "The page is too large.");
  Settle();
  EXPECT_EQ(PageText(page()), "start\nBig\nAfter\n");
  Click("after");
  EXPECT_NE(PageText(page()).find("after works"), std::string::npos) << PageText(page());
  EXPECT_EQ(errors_.boxes().size(), 1u);
}

// A page script that fills memory without end: its renderer is ended past
// the limit (lowered here), the error report says so, and the play goes on
// on the rebuilt page.
TEST_F(MainWindowTest, APageScriptThatFillsMemoryIsEndedAndPlayGoesOn) {
  page().renderer_memory_limit = size_t{400} << 20;
  OpenThroughMenu(WriteQuest(
      "memory.pua",
      ":start\nprintln(\"written<script>const kept = []; setInterval(() => { for (let i = 0;"
      " i < 4; ++i) kept.push(new Uint8Array(16 << 20).fill(1)) }, 5)</script>\")\n"
      "btnl(\"next\", \"Next\")\nendl\n:next\nprintln(\"next works\")\nendl\n"));
  ASSERT_TRUE(errors_.WaitForBox(30000));
  EXPECT_EQ(errors_.boxes()[0].text.toStdString(),
            "The page's renderer process used more than 400 MB of memory and was ended; the page "
            "was rebuilt without the quest's scripts.");
  Settle();
  Click("next");
  EXPECT_NE(PageText(page()).find("next works"), std::string::npos) << PageText(page());
  EXPECT_EQ(errors_.boxes().size(), 1u);
}

// A page script that hangs the document when no output is waiting: whatever
// the reader then does (clicks the page, chooses File, Open, follows a link
// to the blank page whose leaving spins), the question comes, stopping
// rebuilds the page, and the play and the next quest go on.
TEST_F(MainWindowTest, AsksAboutAPageThatHangsWhateverTheReaderDoes) {
  struct Case {
    const char* name;
    const char* script;
    std::function<void(MainWindow&)> act;
    const char* shown;  // after the stop
  };
  const Case cases[] = {
      {"a timer, then a click on the page",
       "setInterval(() => { if (window.spin) while (true) {} }, 10)",
       [](MainWindow& w) {
         QTest::mouseClick(w.page.view()->focusProxy(), Qt::LeftButton, {}, {400, 300});
       },
       "written"},
      {"a timer, then File, Open", "setInterval(() => { if (window.spin) while (true) {} }, 10)",
       [](MainWindow& w) {
         WhenShown(w.open_dialog, [](QFileDialog* d) { d->reject(); });
         w.open_action->trigger();
       },
       "written"},
      {"a link to the blank page, then a spin as the page goes",
       "addEventListener('pagehide', () => { while (true) {} })",
       [](MainWindow& w) { ASSERT_TRUE(ClickLinkWithMouse(w.page, "about:blank")); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindow();
    page().stop_question.after = std::chrono::milliseconds(1000);
    // Only the hang is stopped: a rebuilt page slow to answer, on a busy
    // machine, is waited for.
    SlowScriptAnswerer answerer([](int n) { return n == 1; });
    OpenThroughMenu(WriteQuest(
        "hang.pua", std::string(":start\nprintln(\"written<script>") + c.script +
                        "</script>\")\nbtnl(\"next\", \"Next\")\nbtnl(\"about:blank\", \"Blank\")\n"
                        "endl\n:next\nprintln(\"next works\")\nendl\n"));
    // The spin starts after the output was taken, on a timer.
    RunInPage(page(), "window.spin = true");
    QTest::qWait(1500);
    EXPECT_EQ(answerer.questions().size(), 0u) << "nothing was owed";
    c.act(*window_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.questions().size() == 1; }));
    Settle();
    EXPECT_EQ(PageText(page()).find("written"), c.shown[0] ? 0u : std::string::npos);
    if (c.shown[0]) {
      Click("next");
      EXPECT_NE(PageText(page()).find("next works"), std::string::npos);
    }
    OpenThroughMenu(WriteQuest("after.pua", ":start\nprintln(\"the next quest\")\nendl\n"));
    EXPECT_NE(PageText(page()).find("the next quest"), std::string::npos) << PageText(page());
    EXPECT_EQ(answerer.questions().size(), 1u);
    EXPECT_TRUE(errors_.NoBoxes());
  }
}

// A page whose scripts open boxes from a timer and object to being left: no
// box opens, File, Open and the mouse go on working, a link to the blank page
// loads it, and the next quest shows.
TEST_F(MainWindowTest, PageScriptsNeitherHoldTheWindowNorKeepTheirPage) {
  OpenThroughMenu(WriteQuest(
      "boxes.pua",
      ":start\nprintln(\"<p>boxes</p><script>setInterval(() => { alert('a'); confirm('c');"
      " prompt('p') }, 1); addEventListener('beforeunload', e => { e.preventDefault();"
      " e.returnValue = 'stay' })</script>\")\n"
      "btnl(\"next\", \"Next\")\nendl\n"
      ":next\nprintln(\"next works\")\nbtnl(\"about:blank\", \"Blank\")\nendl\n"));
  QTest::qWait(300);
  Click("next");
  EXPECT_NE(PageText(page()).find("next works"), std::string::npos) << PageText(page());
  Click("about:blank");
  EXPECT_EQ(PageText(page()), "");
  OpenThroughMenu(WriteQuest("after.pua", ":start\nprintln(\"the next quest\")\nendl\n"));
  EXPECT_EQ(PageText(page()), "the next quest\n");
  EXPECT_TRUE(errors_.NoBoxes());
}

TEST_F(MainWindowTest, APageThatNavigatesWithoutEndLeavesTheWindowWorking) {
  const QString quest =
      WriteQuest("loop.pua",
                 ":start\n"
                 "println('<p>still here</p>')\n"
                 "println('<script>for (let i = 0; i < 1000; ++i) location.href = \"away\" + i;"
                 " setInterval(() => location = \"away\", 0)</script>')\n"
                 "endl\n"
                 ":common\nmoves = (moves or 0) + 1\n");
  window_->OpenQuestFile(quest);  // no settling: the page never stops moving
  ASSERT_TRUE(QTest::qWaitFor([&] { return Global("moves").size() >= 3; }))
      << "a hundred moves at least; made " << Global("moves");
  EXPECT_EQ(Global("current_loc").rfind("away", 0), 0u) << Global("current_loc");
  bool dialog_shown = false;
  WhenShown(window_->open_dialog, [&](QFileDialog* d) {
    dialog_shown = true;
    d->reject();
  });
  window_->open_action->trigger();
  EXPECT_TRUE(dialog_shown);
  EXPECT_EQ(PageText(page()).rfind("still here", 0), 0u);
  EXPECT_TRUE(errors_.NoBoxes());
  window_.reset();
}

}  // namespace
}  // namespace pua::testing
