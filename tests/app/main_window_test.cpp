// The desktop player's window, run for real under a display: start-up, File,
// Open through the kept dialog, play with the mouse, and the error report.
#include "app/main_window.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/error_report.h"
#include "app/session_commands.h"
#include "engine/session/journal.h"
#include "engine/session/session.h"
#include "tests/app/saves_support.h"
#include "tests/view/browser/gui_support.h"
#include "text/cp1251.h"
#include "view/headless/headless_page.h"

namespace pua::testing {
namespace {

const QString kExamples = QStringLiteral(PUA_EXAMPLES);
const QString kLodge = kExamples + "/lodge.pua";

std::vector<std::string> Walkthrough() {
  std::vector<std::string> steps;
  for (const QByteArray& line : ReadFile(kExamples + "/walkthrough.txt").split('\n')) {
    if (!line.trimmed().isEmpty()) steps.push_back(line.trimmed().toStdString());
  }
  return steps;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_dir_ = QDir::currentPath();
    QSettings().clear();  // a first run
    NewWindow();
  }
  // A fresh player window in place of the test's, shown and started.
  void NewWindow() {
    window_ = std::make_unique<MainWindow>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    Settle();
  }
  void TearDown() override {
    window_.reset();
    QDir::setCurrent(start_dir_);
  }

  BrowserPage& page() { return window_->page; }
  void Settle() { ASSERT_TRUE(WaitUntilSettled(page())); }

  // File, Open as a person does it: the command, then a typed name.
  void OpenThroughMenu(const QString& name) {
    WhenShown(window_->open_dialog, [name](QFileDialog* d) { TypeNameAndConfirm(d, name); });
    window_->open_action->trigger();
    ASSERT_EQ(window_->open_dialog->result(), QDialog::Accepted) << name.toStdString();
    EXPECT_EQ(QFileInfo(window_->open_dialog->selectedFiles().value(0)).fileName(),
              QFileInfo(name).fileName());
    Settle();
  }

  // Clicks a link with the mouse and waits for the move to show: the input
  // reaches the page on a channel of its own, so settling alone is too soon.
  void Click(const std::string& href) {
    SCOPED_TRACE(href);
    const std::string before = PageText(page());
    ASSERT_TRUE(ClickLinkWithMouse(page(), href)) << "no live link; page:\n" << before;
    EXPECT_TRUE(QTest::qWaitFor([&] { return PageText(page()) != before; }, kPatienceMs));
    Settle();
  }

  // A quest file in a folder of the test's own, written from UTF-8 text in
  // the quest's code page; returns its path.
  QString WriteQuest(const QString& name, const std::string& utf8) {
    const QString path = quests_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(Utf8ToCp1251(utf8)));
    return path;
  }
  // A key pressed with the page in focus, as a reader presses it.
  void Press(QKeyCombination k) {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window_.get();
    QTest::keyClick(focus, k.key(), k.keyboardModifiers());
  }
  // A global of the quest's Lua state, as UTF-8 text ("" when unset).
  std::string Global(const char* name) {
    return Cp1251ToUtf8(window_->session->quest().host().GetGlobalText(name));
  }
  // Blocks ask about themselves after a short run, so that tests need not
  // wait the player's seconds.
  void AskSoon() { window_->session->quest().host().stop_question.after = std::chrono::milliseconds(300); }

  QString start_dir_;
  QTemporaryDir quests_;
  ErrorBoxWatcher errors_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, StartsWithABlankPageTheQuestStateAndNoErrorBox) {
  EXPECT_TRUE(page().HasDocument());
  ASSERT_NE(window_->session, nullptr);
  EXPECT_NE(window_->session->quest().host().LuaState(), nullptr);
  EXPECT_TRUE(window_->session->quest().text().QuestLines().empty());
  EXPECT_TRUE(window_->session->quest().text().Labels().empty());
  EXPECT_EQ(PageText(page()), "");
  EXPECT_TRUE(errors_.NoBoxes());

  EXPECT_EQ(window_->windowTitle(), "Form1");
  EXPECT_EQ(window_->frameGeometry().size(), QSize(870, 640)) << "the frame included";
  EXPECT_EQ(window_->centralWidget()->findChild<QWidget*>(page().widget()->objectName()),
            page().widget());
  EXPECT_TRUE(page().widget()->isVisible());
  EXPECT_EQ(window_->menu_bar->actions().value(0)->menu(), window_->file_menu);
  EXPECT_EQ(window_->file_menu->title(), QString::fromUtf8("Файл"));
  EXPECT_EQ(window_->file_menu->actions().value(0), window_->open_action);
  EXPECT_EQ(window_->open_action->text(), QString::fromUtf8("Открыть"));
  EXPECT_TRUE(window_->open_action->shortcut().isEmpty());
  EXPECT_EQ(window_->open_dialog->nameFilters(),
            QStringList{QString::fromUtf8("Полу-LUA квест (*.pua)")});
  EXPECT_EQ(window_->open_dialog->fileMode(), QFileDialog::AnyFile);
  EXPECT_TRUE(window_->open_dialog->isSizeGripEnabled());
}

TEST_F(MainWindowTest, PlaysTheExampleQuestToItsEndWithTheMouse) {
  OpenThroughMenu(kLodge);
  EXPECT_TRUE(errors_.NoBoxes());
  EXPECT_EQ(QDir::currentPath(), QDir(kExamples).canonicalPath());
  EXPECT_NE(PageText(page()).find("Сторожка у леса"), std::string::npos);
  // The picture is not in the player's folder: it comes from the quest's.
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return Evaluate(page(), "document.images[0].complete && document.images[0].naturalWidth")
               .toInt() > 0;
  }));

  for (const std::string& step : Walkthrough()) Click(step);

  const std::string end = PageText(page());
  EXPECT_NE(end.find("Конец"), std::string::npos) << end;
  EXPECT_NE(end.find("Ходов сделано: 8."), std::string::npos) << end;
  EXPECT_TRUE(errors_.NoBoxes());
}

TEST_F(MainWindowTest, AMissingQuestIsReportedAndThePlayGoesOn) {
  OpenThroughMenu(kLodge);
  const std::string before = PageText(page());
  OpenThroughMenu("nosuch.pua");  // typed in the quest's folder: the dialog takes it
  ASSERT_TRUE(errors_.WaitForBox());
  ASSERT_EQ(errors_.boxes().size(), 1u);
  const ErrorBoxWatcher::Box& box = errors_.boxes()[0];
  EXPECT_EQ(box.title, "gui_tests");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  const QString missing = QDir(kExamples).canonicalPath() + "/nosuch.pua";
  EXPECT_EQ(box.text, "Cannot open file \"" + missing + "\". No such file or directory.");

  Settle();
  EXPECT_EQ(PageText(page()), before);
  Click("тропа");  // the previous quest's links still play
  EXPECT_NE(PageText(page()).find("Тропа петляет"), std::string::npos);
}

TEST_F(MainWindowTest, CancellingTheDialogChangesNothing) {
  OpenThroughMenu(kLodge);
  QDir::setCurrent(start_dir_);
  const std::string before = PageText(page());
  WhenShown(window_->open_dialog, [](QFileDialog* d) { d->reject(); });
  window_->open_action->trigger();
  Settle();
  EXPECT_EQ(PageText(page()), before);
  EXPECT_EQ(QDir::currentPath(), start_dir_);
  EXPECT_TRUE(errors_.NoBoxes());
}

TEST_F(MainWindowTest, TheNextFileOpenStartsAtTheLastQuestWithItsNameFilledIn) {
  OpenThroughMenu(kLodge);
  QString folder;
  QString name;
  WhenShown(window_->open_dialog, [&](QFileDialog* d) {
    folder = d->directory().canonicalPath();
    name = d->findChild<QLineEdit*>("fileNameEdit")->text();
    d->reject();
  });
  window_->open_action->trigger();
  EXPECT_EQ(folder, QDir(kExamples).canonicalPath());
  EXPECT_EQ(name, "lodge.pua");
}

TEST_F(MainWindowTest, TheBrowsersOwnNavigationCannotLoseTheGame) {
  OpenThroughMenu(kLodge);
  Click("тропа");
  const std::string before = PageText(page());
  QWidget* input = page().view()->focusProxy();
  for (const QKeySequence& keys :
       {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), QKeySequence(Qt::ALT | Qt::Key_Left),
        QKeySequence(Qt::ALT | Qt::Key_Right), QKeySequence(Qt::Key_Back)}) {
    SCOPED_TRACE(keys.toString().toStdString());
    QTest::keySequence(input, keys);
  }
  QTest::mouseClick(input, Qt::BackButton, {}, QPoint(10, 10));
  page().view()->page()->triggerAction(QWebEnginePage::Reload);
  page().view()->page()->triggerAction(QWebEnginePage::Back);
  QTest::qWait(300);
  Settle();
  EXPECT_EQ(PageText(page()), before);

  // The context menu, on a link and on the text: nothing that moves the page
  // (on the text that leaves nothing to offer, and no menu opens).
  struct Spot {
    const char* name;
    QPoint at;
    bool menu_expected;
  };
  for (const Spot& spot : {Spot{"link", LinkPosition(page(), "сторожка"), true},
                           Spot{"text", QPoint(400, 5), false}}) {
    SCOPED_TRACE(spot.name);
    // The menu opens on the press; a release would land on the open menu.
    QTest::mouseMove(input, spot.at);
    QTest::mousePress(input, Qt::RightButton, {}, spot.at);
    QMenu* menu = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
          for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
          }
          return menu != nullptr;
        },
        spot.menu_expected ? 5000 : 1000);
    EXPECT_EQ(shown, spot.menu_expected);
    if (!menu) continue;
    EXPECT_FALSE(menu->actions().isEmpty());
    for (QAction* action : menu->actions()) {
      for (auto forbidden :
           {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload,
            QWebEnginePage::ReloadAndBypassCache, QWebEnginePage::OpenLinkInThisWindow,
            QWebEnginePage::OpenLinkInNewWindow, QWebEnginePage::OpenLinkInNewTab,
            QWebEnginePage::ViewSource, QWebEnginePage::SavePage}) {
        EXPECT_NE(action, page().view()->page()->action(forbidden)) << action->text().toStdString();
      }
    }
    menu->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }));
  }
  Settle();
  EXPECT_EQ(PageText(page()), before);
}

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

// Targets with quotes, escapes, fragments, queries, script URLs and Cyrillic
// reach the engine as the quest wrote them, so each finds its own label.
TEST_F(MainWindowTest, LinkTargetsReachTheEngineAsTheQuestWroteThem) {
  struct Case {
    const char* name;  // the label, UTF-8
    const char* link;  // how the quest writes a link to it
  };
  const Case cases[] = {
      {"it's", "btnl(\"it's\", \"x\")"},
      {"say \"hi\"", "println([[<a href='say \"hi\"'>x</a>]])"},
      {"100%", "btnl(\"100%\", \"x\")"},
      {"%D0%B7", "btnl(\"%D0%B7\", \"x\")"},
      {"a%20b", "btnl(\"a%20b\", \"x\")"},
      {"a?b=1", "btnl(\"a?b=1\", \"x\")"},
      {"a#b", "btnl(\"a#b\", \"x\")"},
      {"#top", "btnl(\"#top\", \"x\")"},
      {"?q", "btnl(\"?q\", \"x\")"},
      {"javascript:go()", "btnl(\"javascript:go()\", \"x\")"},
      {"зал №1", "btnl(\"зал №1\", \"x\")"},
      {"Ёж?#%", "btnl(\"Ёж?#%\", \"x\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string block = std::string("reached = current_loc\n") + c.link + "\n";
    OpenThroughMenu(WriteQuest("targets.pua", ":start\n" + block + "endl\n:" + c.name + "\n" +
                                                  block + "println(\"arrived\")\n"));
    Click(c.name);
    EXPECT_EQ(Global("reached"), c.name);
    EXPECT_NE(PageText(page()).find("arrived"), std::string::npos);
  }
  EXPECT_TRUE(errors_.NoBoxes());
}

TEST(ErrorReport, AddsAFullStopWhenTheLastCharacterSortsAfterIt) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"Cannot open file", "Cannot open file."},
      {"Ends with a stop.", "Ends with a stop."},
      {"Question?", "Question?."},
      {"Bang!", "Bang!"},
      {"(in brackets)", "(in brackets)"},
      {"quoted \"x\"", "quoted \"x\""},
      {"number 7", "number 7."},
      {"Ошибка", "Ошибка."},
      {"", ""},
      {"dash -", "dash -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReportText(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown));
  }
}

}  // namespace
// The session commands with the real window, its menus and its keys: back,
// forward, restart, quick save and load, and continue in a new window.
TEST_F(MainWindowTest, GoesBackAndForwardAndRestartsWithItsKeysAndMenus) {
  RemoveAutosaves(SessionCommands::DataFolder());
  window_->OpenQuestFile(kLodge);
  Settle();
  const std::string opened = PageText(page());
  const std::vector<std::string> steps = Walkthrough();
  Click(steps[0]);
  const std::string one = PageText(page());
  Click(steps[1]);
  const std::string two = PageText(page());
  auto key = [&](QKeyCombination k) {
    const std::string before = PageText(page());
    Press(k);
    EXPECT_TRUE(QTest::qWaitFor([&] { return PageText(page()) != before; }));
    Settle();
  };
  key(Qt::CTRL | Qt::Key_Z);
  EXPECT_EQ(PageText(page()), one) << "Ctrl+Z takes the move back";
  key(Qt::CTRL | Qt::Key_Y);
  EXPECT_EQ(PageText(page()), two) << "Ctrl+Y makes it again, as it was";
  key(Qt::CTRL | Qt::Key_Z);
  key(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
  EXPECT_EQ(PageText(page()), two);
  window_->session_commands()->restart_action->trigger();
  Settle();
  EXPECT_EQ(PageText(page()), opened);
  EXPECT_EQ(window_->session->events().size(), 1u);
  EXPECT_TRUE(errors_.NoBoxes());
  // The game menu holds them, after the File menu.
  QMenu* game = window_->menus().menu(WindowMenus::Menu::kGame);
  EXPECT_TRUE(game->actions().contains(window_->session_commands()->back_action));
}

TEST_F(MainWindowTest, QuickSaveLoadsInAnotherWindowAndContinueComesBackToTheLastClick) {
  window_->OpenQuestFile(kLodge);
  Settle();
  const std::vector<std::string> steps = Walkthrough();
  Click(steps[0]);
  Click(steps[1]);
  Press(Qt::Key_F5);
  const std::string saved = PageText(page());
  ASSERT_TRUE(QFileInfo::exists(SessionCommands::SavesFolder() + "/quicksave.puasave"));
  Click(steps[2]);
  const std::string last = PageText(page());
  // The autosave holds the last click as soon as its page shows: a player
  // killed now continues from it.
  const QByteArray autosave = ReadFile(SessionCommands::AutosavePath());
  EXPECT_EQ(autosave.count('\n'), 5) << "the header, the open and three moves:\n"
                                     << autosave.toStdString();

  // A player started on a quest that cannot be opened has nothing to
  // continue, and keeps the last session's.
  NewWindow();
  window_->OpenQuestFile(quests_.filePath("nosuch.pua"));
  ASSERT_TRUE(errors_.WaitForBox());
  EXPECT_EQ(ReadFile(SessionCommands::AutosavePath()), autosave);
  EXPECT_TRUE(window_->session_commands()->continue_action->isEnabled());

  NewWindow();
  EXPECT_EQ(PageText(page()), "") << "nothing offered at start-up";
  window_->session_commands()->continue_action->trigger();
  Settle();
  EXPECT_EQ(PageText(page()), last);
  Press(Qt::Key_F9);
  Settle();
  EXPECT_EQ(PageText(page()), saved);
  EXPECT_EQ(errors_.boxes().size(), 1u) << "the missing quest's alone";
  // The journal made here replays in the other player to the same page.
  const QString save = quests_.filePath("s.puasave");
  ASSERT_TRUE(window_->session_commands()->WriteSave(save));
  HeadlessPage headless;
  Session other(headless, "/");
  headless.SetBeforeNavigate([&](const std::string& u, bool& c) { other.Navigate(u, c); });
  other.Start();
  ParsedJournal parsed = ReadJournalFile(save.toStdString());
  EXPECT_TRUE(other.Load(parsed.events, Session::PlanLoad(parsed.events, "", "")).complete());
  EXPECT_EQ(other.events(), parsed.events) << "every page digest the same";
  const std::string shown = PageText(page());
  const std::string tail = shown.substr(shown.rfind('\n', shown.size() - 2) + 1);
  EXPECT_NE(headless.Text().find(tail.substr(0, tail.size() - 1)), std::string::npos) << tail;
}

// Saves go both ways between the web player and this one. web/test/ plays
// in the browser and runs this test with PUA_SAVES_EXCHANGE naming a folder
// that holds the browser's save of the example (web.puasave) and the page
// it showed (web.txt); the save loads here to that page, one move more is
// made, and this player's save and page are left beside them
// (desktop.puasave, desktop.txt) for the browser to load.
TEST_F(MainWindowTest, SavesOfTheWebPlayerLoadHereAndOursThere) {
  const QString exchange = qEnvironmentVariable("PUA_SAVES_EXCHANGE");
  if (exchange.isEmpty()) GTEST_SKIP() << "run by web/test/ with a save of the web player's";
  auto norm = [](const std::string& text) {
    return QString::fromStdString(text).simplified().toStdString();
  };
  // The save names its quest by the path it had in the browser: here it is
  // found by its name beside the save.
  ASSERT_TRUE(QFile::copy(kLodge, quests_.filePath("lodge.pua")));
  const QString save = quests_.filePath("web.puasave");
  ASSERT_TRUE(QFile::copy(exchange + "/web.puasave", save));
  window_->OpenQuestFile(quests_.filePath("lodge.pua"));
  Settle();
  ASSERT_TRUE(window_->session_commands()->LoadFile(save));
  Settle();
  EXPECT_TRUE(errors_.boxes().empty()) << errors_.boxes()[0].text.toStdString();
  EXPECT_EQ(norm(PageText(page())), norm(ReadFile(exchange + "/web.txt").toStdString()));
  const size_t moves = window_->session->Header().moves;
  ASSERT_LT(moves, Walkthrough().size());
  Click(Walkthrough()[moves]);
  ASSERT_TRUE(window_->session_commands()->WriteSave(exchange + "/desktop.puasave"));
  QFile shown(exchange + "/desktop.txt");
  ASSERT_TRUE(shown.open(QIODevice::WriteOnly));
  shown.write(QByteArray::fromStdString(PageText(page())));
}

// A save of many moves, none slow enough to be asked about, that together
// take long to replay: the load shows how far it is, and "Отменить" gives
// it up at once, leaving the game on screen. A single block that runs long
// in a load is still asked about.
TEST_F(MainWindowTest, ALongLoadShowsItsProgressAndCanBeCancelled) {
  // Each move the same page, so that one recorded move stands for many.
  const QString quest = WriteQuest("slow.pua",
                                   ":start\ncls()\nbtnl(\"m\", \"M\")\nendl\n"
                                   ":m\nlocal x = 0\nfor i = 1, 40000000 do x = x + i end\n"
                                   "cls()\npln(\"moved\")\nbtnl(\"m\", \"M\")\nendl\n");
  auto save_of = [&](size_t moves) {
    HeadlessPage headless;
    Session recorded(headless, "/");
    headless.SetBeforeNavigate([&](const std::string& u, bool& c) { recorded.Navigate(u, c); });
    recorded.Start();
    recorded.Open(QFile::encodeName(quest).toStdString());
    EXPECT_TRUE(headless.Click("m"));
    std::vector<JournalEvent> events = recorded.events();
    events.resize(1 + moves, events.back());
    const QString path = quests_.filePath(QString("slow-%1.puasave").arg(moves));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(JournalText(recorded.Header(), events)));
    return path;
  };
  const QString long_save = save_of(200);  // some 20 s of replay

  window_->OpenQuestFile(kLodge);
  Settle();
  Click(Walkthrough()[0]);
  const std::string before = PageText(page());
  const size_t events = window_->session->events().size();

  QString label;
  QElapsedTimer since_cancel;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* dialog = window_->findChild<QProgressDialog*>("ReplayProgress");
    if (!dialog || !dialog->isVisible() || since_cancel.isValid()) return;
    label = dialog->labelText();
    auto* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QString::fromUtf8("Отменить"));
    since_cancel.start();
    cancel->click();
  });
  watch.start();
  QElapsedTimer load;
  load.start();
  EXPECT_FALSE(window_->session_commands()->LoadFile(long_save));
  watch.stop();
  ASSERT_TRUE(since_cancel.isValid()) << "no progress was shown in " << load.elapsed() << " ms";
  EXPECT_LT(since_cancel.elapsed(), 3000) << "the load went on after Отменить";
  EXPECT_TRUE(label.contains(QString::fromUtf8(" из 201"))) << label.toStdString();
  Settle();
  EXPECT_EQ(PageText(page()), before);
  EXPECT_EQ(window_->session->events().size(), events);
  EXPECT_EQ(QDir::currentPath(), QDir(kExamples).canonicalPath());
  Click(Walkthrough()[1]);
  EXPECT_EQ(window_->session->events().size(), events + 1) << "the game goes on";
  EXPECT_TRUE(errors_.NoBoxes());

  // One block of a load that runs long is asked about, as in play.
  const std::function<void(Quest&)> wired = window_->session->on_new_quest;
  window_->session->on_new_quest = [wired](Quest& q) {
    wired(q);
    q.host().stop_question.after = std::chrono::milliseconds(30);
  };
  SlowScriptAnswerer answerer([](int) { return false; });
  EXPECT_TRUE(window_->session_commands()->LoadFile(save_of(1)));
  Settle();
  EXPECT_GE(answerer.questions().size(), 1u);
  EXPECT_NE(PageText(page()).find("moved"), std::string::npos);
  EXPECT_EQ(window_->session->events().size(), 2u);
  EXPECT_TRUE(errors_.NoBoxes()) << "waited for, the block replays as recorded";
}

// Two players at once with one home: neither writes over the other's
// autosave, and "Продолжить" offers both games afterwards; the one
// continued goes on in its own file.
TEST_F(MainWindowTest, TwoPlayersWithOneHomeEachKeepTheirGame) {
  RemoveAutosaves(SessionCommands::DataFolder());
  const std::vector<std::string> steps = Walkthrough();
  window_->OpenQuestFile(kLodge);
  Settle();
  Click(steps[0]);
  auto other = std::make_unique<MainWindow>();
  other->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(other.get()));
  ASSERT_TRUE(WaitUntilSettled(other->page));
  other->OpenQuestFile(WriteQuest(
      "second.pua", ":start\ncls()\npln('второй')\nbtnl('b', 'B')\nendl\n:b\npln('ход')\nendl\n"));
  ASSERT_TRUE(WaitUntilSettled(other->page));
  ASSERT_TRUE(ClickLinkWithMouse(other->page, "b"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return other->session->events().size() == 2; }, kPatienceMs));
  Click(steps[1]);  // the first player goes on after the second opened its quest
  Click(steps[2]);
  const std::string first = PageText(page());
  const QString second_autosave = SessionCommands::DataFolder() + "/autosave-2.puasave";
  EXPECT_EQ(EventsIn(SessionCommands::AutosavePath()), 4u);
  EXPECT_EQ(EventsIn(second_autosave), 2u);
  other.reset();

  NewWindow();  // the first player quits too, and a third one starts
  QStringList offered;
  QTimer choose;
  choose.setInterval(10);
  QObject::connect(&choose, &QTimer::timeout, [&] {
    auto* dialog = window_->findChild<QDialog*>("ContinueDialog");
    if (!dialog || !dialog->isVisible()) return;
    choose.stop();
    auto* list = dialog->findChild<QListWidget*>("AutosaveList");
    for (int i = 0; i < list->count(); ++i) {
      offered << list->item(i)->text();
      if (list->item(i)->text().contains(QString::fromUtf8("«lodge»"))) list->setCurrentRow(i);
    }
    dialog->accept();
  });
  choose.start();
  window_->session_commands()->continue_action->trigger();
  Settle();
  ASSERT_EQ(offered.size(), 2) << offered.join("\n").toStdString();
  EXPECT_TRUE(offered.join("\n").contains(QString::fromUtf8("«second»")))
      << offered.join("\n").toStdString();
  EXPECT_EQ(PageText(page()), first);
  Click(steps[3]);
  EXPECT_EQ(EventsIn(SessionCommands::AutosavePath()), 5u);
  EXPECT_EQ(EventsIn(second_autosave), 2u);
  EXPECT_TRUE(errors_.NoBoxes());
  RemoveAutosaves(SessionCommands::DataFolder());
}

// The autosave cannot be written: the window says so at once in its notice
// line, why, and what is still saved, and the game goes on; once it can be
// written again, the notice says that too, and the file holds every move.
TEST_F(MainWindowTest, TheWindowSaysWhenTheAutosaveCannotBeWritten) {
  const QString autosave = SessionCommands::AutosavePath();
  const QString folder = SessionCommands::DataFolder();
  struct Limit {  // a full disk: no file of the process grows past `size`
    rlimit before{};
    void (*handler)(int) = SIG_DFL;
    void Set(off_t size) {
      getrlimit(RLIMIT_FSIZE, &before);
      handler = std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit = before;
      limit.rlim_cur = static_cast<rlim_t>(size);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    void Lift() {
      if (handler == SIG_DFL && before.rlim_max == 0) return;
      setrlimit(RLIMIT_FSIZE, &before);
      std::signal(SIGXFSZ, handler);
      before = {};
      handler = SIG_DFL;
    }
    ~Limit() { Lift(); }
  } limit;
  struct Case {
    const char* name;
    bool before_open;  // broken before the quest opens, else after a move
    const char* reason;
    std::function<void()> mess, mend;
  };
  const Case cases[] = {
      {"a directory in its place", true, "Is a directory", [&] { QDir().mkpath(autosave); },
       [&] { QDir(autosave).removeRecursively(); }},
      {"a full disk", false, "File too large", [&] { limit.Set(QFileInfo(autosave).size() + 10); },
       [&] { limit.Lift(); }},
      {"a read-only folder", true, "Permission denied",
       [&] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner); },
       [&] {
         QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
       }},
  };
  const std::vector<std::string> steps = Walkthrough();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "a read-only folder" && ::geteuid() == 0) {
      std::cerr << "as root every folder is writable: " << c.name << " left out\n";
      continue;
    }
    RemoveAutosaves(SessionCommands::DataFolder());
    QDir().mkpath(folder);
    NewWindow();
    if (c.before_open) c.mess();
    window_->OpenQuestFile(kLodge);
    Settle();
    Click(steps[0]);
    if (!c.before_open) c.mess();
    Click(steps[1]);
    QLabel* notice = window_->notice();
    EXPECT_TRUE(notice->isVisible());
    const QString said = notice->text();
    EXPECT_TRUE(said.startsWith(QString::fromUtf8("Автосохранение не записывается (") + autosave +
                                ": " + c.reason + ")"))
        << said.toStdString();
    if (c.before_open) {
      EXPECT_TRUE(said.contains(QString::fromUtf8("Этой игры в нём нет"))) << said.toStdString();
    } else {
      EXPECT_TRUE(said.contains(QString::fromUtf8("В нём ходов этой игры: 1 из 2")))
          << said.toStdString();
      EXPECT_EQ(EventsIn(autosave), 2u) << "a save of the open and the first move";
    }
    c.mend();
    Click(steps[2]);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(
        notice->text(),
        QString::fromUtf8("Автосохранение снова записывается: в нём все ходы этой игры (3)."));
    EXPECT_EQ(EventsIn(autosave), 4u);
    EXPECT_TRUE(errors_.NoBoxes()) << "no box on any move";
  }
  RemoveAutosaves(SessionCommands::DataFolder());
}

TEST_F(MainWindowTest, ASaveThatCannotBeLoadedLeavesTheGameOnScreen) {
  window_->OpenQuestFile(kLodge);
  Settle();
  Click(Walkthrough()[0]);
  const std::string before = PageText(page());
  const QString bad = quests_.filePath("bad.puasave");
  QFile file(bad);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("{\"pua_journal\":7}\n");
  file.close();
  EXPECT_FALSE(window_->session_commands()->LoadFile(bad));
  ASSERT_EQ(errors_.boxes().size(), 1u);
  EXPECT_NE(errors_.boxes()[0].text.indexOf(QString::fromUtf8("более новой версией pua (формат 7")),
            -1)
      << errors_.boxes()[0].text.toStdString();
  EXPECT_EQ(PageText(page()), before);
}

// A save whose last write did not finish loads without it, and the reader
// is told so, as pua-play tells it.
TEST_F(MainWindowTest, ASaveCutShortLoadsAndSaysSo) {
  window_->OpenQuestFile(kLodge);
  Settle();
  Click(Walkthrough()[0]);
  Click(Walkthrough()[1]);
  const QString save = quests_.filePath("torn.puasave");
  ASSERT_TRUE(window_->session_commands()->WriteSave(save));
  const QByteArray whole = ReadFile(save);
  QFile file(save);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(whole.chopped(5));
  file.close();
  EXPECT_TRUE(window_->session_commands()->LoadFile(save));
  ASSERT_TRUE(errors_.WaitForBox());
  ASSERT_EQ(errors_.boxes().size(), 1u);
  EXPECT_NE(errors_.boxes()[0].text.indexOf(QString::fromUtf8(
                "Сохранение загружено не целиком: его последняя строка оборвана и пропущена; "
                "шагов: 2 из 3.")),
            -1)
      << errors_.boxes()[0].text.toStdString();
  EXPECT_EQ(window_->session->events().size(), 2u);
}

// A save that opens a quest outside its first quest's folder asks first,
// naming the files; refused, the game on screen stays.
TEST_F(MainWindowTest, ASaveAsksBeforeOpeningQuestsOutsideItsFirstQuestsFolder) {
  QDir(quests_.path()).mkpath("game");
  QDir(quests_.path()).mkpath("other");
  const QString first = WriteQuest("game/first.pua",
                                   ":s\nlocal real = proc\n"
                                   "function proc(name) local f = loadfile('secret.lua') "
                                   "if f then p(f()) end return real(name) end\n"
                                   "p('hooked')\nbtn('x', 'X')\nendl\n");
  const QString second = WriteQuest("other/second.pua", ":t\np('second')\n");
  WriteQuest("other/secret.lua", "return 'the secret'");
  window_->OpenQuestFile(first);
  Settle();
  window_->OpenQuestFile(second);
  Settle();
  Click("x");
  const std::string played = PageText(page());
  ASSERT_NE(played.find("the secret"), std::string::npos) << played;
  const QString save = quests_.filePath("s.puasave");
  ASSERT_TRUE(window_->session_commands()->WriteSave(save));
  window_->OpenQuestFile(kLodge);
  Settle();
  const std::string lodge = PageText(page());

  QStringList asked;
  bool agree = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box || !box->isVisible() || box->objectName() != "QuestsOutsideQuestion") continue;
      asked << box->text();
      for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == (agree ? QMessageBox::AcceptRole : QMessageBox::RejectRole))
          button->click();
    }
  });
  poll.start();
  EXPECT_FALSE(window_->session_commands()->LoadFile(save));
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0].toStdString(),
            "Сохранение открывает квесты вне папки своего первого квеста «" +
                QDir(quests_.filePath("game")).canonicalPath().toStdString() + "»:\n" +
                QFileInfo(second).absoluteFilePath().toStdString());
  EXPECT_EQ(PageText(page()), lodge);
  agree = true;
  EXPECT_TRUE(window_->session_commands()->LoadFile(save));
  Settle();
  EXPECT_EQ(asked.size(), 2);
  EXPECT_EQ(PageText(page()), played);
}

// The load list reads each save's header alone: one whose first line holds
// a 30 MB preview is listed at once, as no save.
TEST_F(MainWindowTest, TheLoadListReadsEachSavesHeaderAlone) {
  QDir().mkpath(SessionCommands::SavesFolder());
  const QString huge = SessionCommands::SavesFolder() + "/huge.puasave";
  {
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"pua_journal\":1,\"quest\":\"q.pua\",\"preview\":\"");
    file.write(QByteArray(30 << 20, 'p'));
    file.write("\"}\n{\"open\":\"q.pua\",\"sha256\":\"\",\"d\":\"0\"}\n");
  }
  QStringList listed;
  qint64 shown_after = -1;
  QElapsedTimer clock;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (!dialog || !dialog->isVisible() || dialog->objectName() != "LoadDialog") continue;
      shown_after = clock.elapsed();
      auto* list = dialog->findChild<QListWidget*>("SaveList");
      for (int i = 0; list && i < list->count(); ++i) listed << list->item(i)->text();
      dialog->reject();
    }
  });
  poll.start();
  clock.start();
  window_->session_commands()->load_action->trigger();
  QFile::remove(huge);
  ASSERT_GE(shown_after, 0) << "no list shown";
  EXPECT_LT(shown_after, 10000) << "ms before the list showed";
  const QStringList mine = listed.filter("huge");
  ASSERT_EQ(mine.size(), 1) << listed.join("\n").left(2000).toStdString();
  EXPECT_EQ(mine[0].left(200).toStdString(), "huge\nНе читается: это не сохранение pua");
}

// Runs `act` on the dialog named `name` once it shows (a modal one, whose
// loop runs the timer), then stops looking.
void WhenDialogShown(const char* name, std::function<void(QDialog*)> act) {
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, name, act] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (!dialog || !dialog->isVisible() || dialog->objectName() != name) continue;
      poll->stop();
      poll->deleteLater();
      act(dialog);
      return;
    }
  });
  poll->start();
}

QStringList ItemsOf(QDialog* dialog) {
  QStringList items;
  auto* list = dialog->findChild<QListWidget*>("SaveList");
  for (int i = 0; list && i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// Saving offers a new slot named by the game, not a file dialog, and says
// where it went; the lists name saves as a reader would, never by a
// location's label (the author's: "клад") nor by a file of the player's
// own, and show a broken save for what it is, among the others.
TEST_F(MainWindowTest, SavesAreSlotsNamedByTheGameAndListedWithoutLabels) {
  const QString quest =
      WriteQuest("cave.pua",
                 ":start\npln('<title>Пещера</title>У входа.') btnl('клад', 'Войти')\n"
                 ":клад\npln('Темно. Очень темно!') btnl('клад', 'Дальше')\n");
  window_->OpenQuestFile(quest);
  Settle();
  Click("клад");
  QDir().mkpath(SessionCommands::SavesFolder());
  const QString broken = SessionCommands::SavesFolder() + "/broken.puasave";
  {
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a save\n");
  }
  QString offered;
  QStringList listed;
  WhenDialogShown("SaveSlotsDialog", [&](QDialog* dialog) {
    offered = dialog->findChild<QLineEdit*>("SaveName")->text();
    listed = ItemsOf(dialog);
    dialog->findChild<QPushButton*>("SaveButton")->click();
  });
  window_->session_commands()->save_action->trigger();
  EXPECT_TRUE(offered.startsWith(QString::fromUtf8("Пещера — Темно — "))) << offered.toStdString();
  EXPECT_EQ(listed.filter(QString::fromUtf8("Не читается")).size(), 1)
      << listed.join("|").toStdString();
  const QString saved = SessionCommands::SavesFolder() + "/" + offered + ".puasave";
  EXPECT_TRUE(QFileInfo::exists(saved)) << saved.toStdString();
  // The keys are the page's again, also with no window manager to hand
  // them back.
  EXPECT_TRUE(QTest::qWaitFor([&] { return page().view()->focusProxy()->hasFocus(); }));
  EXPECT_TRUE(window_->notice()->isVisible());
  EXPECT_TRUE(window_->notice()->text().startsWith(QString::fromUtf8("Сохранено: «Пещера — Темно")))
      << window_->notice()->text().toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->notice()->isVisible(); },
                              SessionCommands::kSavedNoticeMs + 5000))
      << "the notice goes by itself";

  Press(Qt::Key_F5);
  WhenDialogShown("LoadDialog", [&](QDialog* dialog) {
    listed = ItemsOf(dialog);
    dialog->reject();
  });
  window_->session_commands()->load_action->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return page().view()->focusProxy()->hasFocus(); }));
  const QString all = listed.join("\n");
  EXPECT_EQ(all.indexOf(QString::fromUtf8("клад")), -1) << all.toStdString();
  EXPECT_EQ(all.indexOf("quicksave"), -1) << all.toStdString();
  EXPECT_EQ(listed.filter(QString::fromUtf8("Быстрое сохранение\n«Пещера»")).size(), 1)
      << all.toStdString();
  EXPECT_EQ(listed.filter(offered + QString::fromUtf8("\n«Пещера»")).size(), 1)
      << all.toStdString();
  EXPECT_EQ(listed.filter(QString::fromUtf8("ходов: 1\nТемно. Очень темно!")).size(), 3)
      << "the autosave, the quick save and the slot: " << all.toStdString();
  EXPECT_EQ(listed.filter(QString::fromUtf8("broken\nНе читается: это не сохранение pua")).size(),
            1)
      << all.toStdString();
  EXPECT_TRUE(errors_.NoBoxes());
  QFile::remove(broken);
  QFile::remove(saved);
}

// A save names files and quests in words of its own, and those of its quest:
// the report shows them as text. Taken for markup, an <img> in them would
// be read from disk by the box (/dev/zero, a FIFO: the player would hang).
TEST_F(MainWindowTest, ASavesOwnWordsAreReportedAsText) {
  const QString quest = WriteQuest("q.pua", ":start\nf = loadfile('<b>x</b>')\np('opened')\n");
  const QString save = quests_.filePath("markup.puasave");
  QFile file(save);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::fromStdString(
      "{\"pua_journal\":1}\n{\"open\":\"" + QFile::encodeName(quest).toStdString() +
      "\",\"sha256\":\"" + QuestFileSha256(QFile::encodeName(quest).toStdString()) +
      "\",\"d\":\"0\",\"files\":[[\"<b>x</b>\",\"0123456789abcdef\"]]}\n"));
  file.close();
  EXPECT_TRUE(window_->session_commands()->LoadFile(save));
  ASSERT_TRUE(errors_.WaitForBox());
  ASSERT_EQ(errors_.boxes().size(), 1u);
  const ErrorBoxWatcher::Box& box = errors_.boxes()[0];
  EXPECT_NE(box.text.indexOf(QString::fromUtf8("файл «<b>x</b>», который читает квест")), -1)
      << box.text.toStdString();
  EXPECT_EQ(box.format, Qt::PlainText);
}

}  // namespace pua::testing

namespace pua::testing {
namespace {

// Started without a quest, the window shows its own start page: the game to
// continue (by the save's header: the page's title, the moves), the recent
// quests with their titles, and "Открыть квест…"; digits choose as on a
// quest's page. The page's document stays blank meanwhile, and the quest's
// page after it is as it would be.
TEST_F(MainWindowTest, TheStartPageOffersTheGameToContinueAndTheRecentQuests) {
  RemoveAutosaves(SessionCommands::DataFolder());
  const QString quest =
      WriteQuest("cave.pua", ":start\npln('<title>Пещера</title>У входа.') btnl('клад', 'Войти')\n"
                             ":клад\npln('Темно.') btnl('клад', 'Дальше')\n");
  window_->OpenQuestFile(quest);
  Settle();
  Click("клад");
  Click("клад");
  const std::string played = PageText(page());

  NewWindow();
  window_->ShowStartPage();
  ASSERT_TRUE(window_->ShowingStartPage());
  EXPECT_FALSE(page().widget()->isVisible());
  EXPECT_EQ(PageText(page()), "") << "the page's document is not the start page";
  QStringList captions;
  for (QPushButton* b : window_->start_page()->choices()) captions << b->text();
  const QString all = captions.join("|");
  ASSERT_EQ(captions.size(), 3) << all.toStdString();
  EXPECT_TRUE(captions[0].startsWith(QString::fromUtf8("1. Продолжить «Пещера», ход 2")))
      << all.toStdString();
  EXPECT_TRUE(captions[1].startsWith(QString::fromUtf8("2. Пещера\n"))) << all.toStdString();
  EXPECT_NE(captions[1].indexOf(QString::fromUtf8("играли")), -1) << all.toStdString();
  EXPECT_TRUE(captions[2].startsWith(QString::fromUtf8("3. Открыть квест…"))) << all.toStdString();
  EXPECT_EQ(all.indexOf(QString::fromUtf8("клад")), -1) << all.toStdString();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  EXPECT_EQ(QApplication::focusWidget(), window_->start_page()->choices()[0]);

  // Tab goes to the next choice; the digit chooses the game to continue.
  Press(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window_->start_page()->choices()[1]);
  Press(Qt::Key_1);
  Settle();
  EXPECT_FALSE(window_->ShowingStartPage());
  EXPECT_TRUE(page().widget()->isVisible());
  EXPECT_EQ(PageText(page()), played);
  Press(Qt::Key_1);  // the page has the keys: its first link
  // The key reaches the page on a channel of its own: settling is too soon.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->session->events().size() == 4u; },
                              kPatienceMs));
  Settle();
  EXPECT_TRUE(errors_.NoBoxes());
}

}  // namespace
}  // namespace pua::testing
