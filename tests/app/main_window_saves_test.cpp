// The desktop player's window and its saves: the session commands with the
// real window, its menus and its keys (back, forward, restart, quick save and
// load, continue in a new window), the autosave, and the saves' lists.
#include "tests/app/main_window_support.h"
#include "tests/app/saves_support.h"

namespace pua::testing {
namespace {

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

}  // namespace
}  // namespace pua::testing
