// The desktop player's window, run for real under a display: start-up, File,
// Open through the kept dialog, play with the mouse, the start page and the
// error report.
#include "tests/app/main_window_support.h"
#include "tests/app/saves_support.h"

namespace pua::testing {
namespace {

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

// Started without a quest, the window shows its own start page: the game to
// continue (by the save's header: the page's title, the moves), the recent
// quests with their titles, and "Открыть квест…"; digits choose as on a
// quest's page. The page's document stays blank meanwhile, and the quest's
// page after it is as it would be.
TEST_F(MainWindowTest, TheStartPageOffersTheGameToContinueAndTheRecentQuests) {
  RemoveAutosaves(SessionCommands::DataFolder());
  const QString quest =
      WriteQuest("cave.pua",
                 ":start\npln('<title>Пещера</title>У входа.') btnl('клад', 'Войти')\n"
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
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return window_->session->events().size() == 4u; }, kPatienceMs));
  Settle();
  EXPECT_TRUE(errors_.NoBoxes());
}

}  // namespace
}  // namespace pua::testing
