// The player as a reader uses it beyond the mouse: the keyboard alone, a
// screen reader, zoom and the reading column, recent quests, the window's
// place, and Qt's texts in the reader's language. Everything kept between
// runs is checked across a new window, as a restart sees it.
#include <gtest/gtest.h>

#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QWebEngineView>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/about.h"
#include "app/find_bar.h"
#include "app/application.h"
#include "app/main_window.h"
#include "tests/app/main_window_support.h"
#include "tests/view/browser/gui_support.h"
#include "text/cp1251.h"

namespace pua::testing {
namespace {

class ReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_dir_ = QDir::currentPath();
    QSettings().clear();
    NewWindow();
  }
  void TearDown() override {
    window_.reset();
    QDir::setCurrent(start_dir_);
  }
  // A new window, as the next run of the player opens it: the last one is
  // closed as a reader closes it.
  void NewWindow() {
    if (window_) window_->close();
    window_ = std::make_unique<MainWindow>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    Settle();
  }
  BrowserPage& page() { return window_->page; }
  void Settle() { ASSERT_TRUE(WaitUntilSettled(page())); }

  QString WriteQuest(const QString& name, const std::string& utf8) {
    return WriteQuestIn(quests_, name, utf8);
  }
  void Open(const QString& path) {
    window_->OpenQuestFile(path);
    Settle();
  }

  // A key as the reader presses it: to whatever has the keyboard focus.
  void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::activePopupWidget();
    if (!target) target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "nothing has the keyboard focus";
    if (key > 0xff && key < 0x10000) {  // a letter beyond ASCII, as its layout types it
      QTest::sendKeyEvent(QTest::Click, target, static_cast<Qt::Key>(key),
                          QString(QChar(key)).toLower(), modifiers);
    } else {
      QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    }
  }
  // Presses keys and waits for the page to change.
  void PressForMove(const std::vector<int>& keys, const std::string& what) {
    SCOPED_TRACE(what);
    const std::string before = PageText(page());
    for (int key : keys) Press(key);
    EXPECT_TRUE(QTest::qWaitFor([&] { return PageText(page()) != before; }, kPatienceMs)) << before;
    Settle();
  }

  QStringList LiveTargets() {
    return Evaluate(page(), "pua.liveLinks().map(a => a.getAttribute('href'))").toStringList();
  }
  // What has the focus in the page: "link:<href>", "news:<text>", or the
  // element's name.
  std::string PageFocus() {
    return Evaluate(page(),
                    "(() => { const e = document.activeElement; if (!e) return '';"
                    " if (e.localName === 'a') return 'link:' + e.getAttribute('href');"
                    " if (e.localName === 'pua-news') return 'news:' + e.textContent;"
                    " return e.localName; })()")
        .toString()
        .toStdString();
  }
  bool PageHasFocus() { return page().view()->focusProxy()->hasFocus(); }

  QString start_dir_;
  QTemporaryDir quests_;
  ErrorBoxWatcher errors_;
  std::unique_ptr<MainWindow> window_;
};

// The whole example quest with the keyboard alone: File, Open through the
// menus and the dialog, then digits for some moves and Tab and Enter for the
// others. After every move the focus is on the move's first new live link or,
// when it wrote none, on the new text.
TEST_F(ReadingTest, PlaysTheExampleQuestToItsEndWithTheKeyboardAlone) {
  ASSERT_TRUE(PageHasFocus()) << "the page takes the keys from the start";
  // "Файл" has no mnemonic of its own; the View menu's leads to it.
  WhenShown(window_->open_dialog, [](QFileDialog* d) { TypeNameAndConfirm(d, kLodge); });
  Press(0x0412, Qt::AltModifier);  // Alt+В
  ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
  // Left across the menus between (the game's) to File.
  for (int i = 0; i < 4 && !window_->file_menu->isVisible(); ++i) {
    Press(Qt::Key_Left);
    (void)QTest::qWaitFor([&] { return window_->file_menu->isVisible(); }, 500);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->file_menu->isVisible(); }));
  for (int i = 0; i < 5 && window_->file_menu->activeAction() != window_->open_action; ++i) Press(Qt::Key_Down);
  ASSERT_EQ(window_->file_menu->activeAction(), window_->open_action);
  Press(Qt::Key_Return);  // the dialog runs in here and takes the name
  Settle();
  ASSERT_NE(PageText(page()).find("Сторожка у леса"), std::string::npos) << PageText(page());
  EXPECT_TRUE(QTest::qWaitFor([&] { return PageHasFocus(); }));
  EXPECT_EQ(PageFocus(), "link:тропа") << "the first live link of the opening";

  const std::vector<std::string> steps = Walkthrough();
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string& target = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + target);
    const QStringList live = LiveTargets();
    const int index = live.indexOf(QString::fromStdString(target));
    ASSERT_GE(index, 0) << live.join(", ").toStdString();
    // The links written before the move, to tell the move's own apart.
    Evaluate(page(), "pua.liveLinks().forEach(a => { a.puaOld = true; }); true");
    if (i % 2 == 0) {
      ASSERT_LT(index, 10);
      PressForMove({Qt::Key_0 + (index + 1) % 10}, "digit");
    } else {
      // From the focused link (or the new text) to the target with Tab.
      const std::string focus = PageFocus();
      const int from = focus.rfind("link:", 0) == 0
                           ? static_cast<int>(live.indexOf(QString::fromStdString(focus.substr(5))))
                           : -1;
      std::vector<int> keys;
      for (int at = from; at < index; ++at) keys.push_back(Qt::Key_Tab);
      if (index < from) {
        for (int at = from; at > index; --at) keys.push_back(Qt::Key_Backtab);
      }
      keys.push_back(Qt::Key_Return);
      PressForMove(keys, "Tab and Enter from " + focus);
    }
    const std::string first_new =
        Evaluate(page(),
                 "(pua.liveLinks().find(a => !a.puaOld) || {getAttribute: () => ''})"
                 ".getAttribute('href')")
            .toString()
            .toStdString();
    const std::string focus = PageFocus();
    if (first_new.empty()) {
      // A move that wrote no link (here: to a place the quest lacks).
      EXPECT_EQ(focus.rfind("news:", 0), 0u) << focus;
      EXPECT_NE(focus.find("Ход"), std::string::npos) << focus;
    } else {
      EXPECT_EQ(focus, "link:" + first_new);
    }
  }
  const std::string end = PageText(page());
  EXPECT_NE(end.find("Конец"), std::string::npos) << end;
  EXPECT_NE(end.find("Ходов сделано: 8."), std::string::npos) << end;
  EXPECT_TRUE(errors_.NoBoxes());
}

// A screen reader hears each move: the accessibility tree (AT-SPI, as a
// screen reader reads it) reports the focus on the move's first new link,
// named by its caption and described by the new text, or on the new text
// itself. Runs under tests/run-gui --a11y (the ctest entry gui_a11y_tests),
// which gives the tests an accessibility bus.
TEST_F(ReadingTest, AScreenReaderHearsEachMovesNewText) {
  const QString listener = qEnvironmentVariable("PUA_ATSPI_LISTENER");
  if (listener.isEmpty()) GTEST_SKIP() << "needs tests/run-gui --a11y and PUA_ATSPI_LISTENER";
  QProcess probe;
  QStringList heard;  // "focus\trole\tname\tdescription\ttext"
  QObject::connect(&probe, &QProcess::readyReadStandardOutput, [&] {
    while (probe.canReadLine()) heard << QString::fromUtf8(probe.readLine()).chopped(1);
  });
  probe.start(listener, {QCoreApplication::applicationName()});
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard.contains("ready"); }, 10000))
      << probe.readAllStandardError().toStdString();
  QTest::qWait(500);  // the player learns that someone listens

  struct Heard {
    QString role, name, description, text;
  };
  // The first focus heard since `from` whose fields hold `words`.
  auto find = [&](qsizetype from, const QString& words) -> std::optional<Heard> {
    for (qsizetype i = from; i < heard.size(); ++i) {
      const QStringList f = heard[i].split('\t');
      if (f.size() < 5 || f[0] != "focus") continue;
      if (f[2].contains(words) || f[3].contains(words) || f[4].contains(words))
        return Heard{f[1], f[2], f[3], f[4]};
    }
    return std::nullopt;
  };
  auto dump = [&] { return heard.join("\n").toStdString(); };

  Open(kLodge);
  std::optional<Heard> opening;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return (opening = find(0, QString::fromUtf8("Вечереет"))).has_value();
  })) << dump();
  EXPECT_EQ(opening->role, "link");
  EXPECT_EQ(opening->name, QString::fromUtf8("Пойти по тропе")) << "a link is named by its caption";

  const std::vector<std::string> steps = Walkthrough();
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("move " + std::to_string(i + 1) + ": " + steps[i]);
    const int index = LiveTargets().indexOf(QString::fromStdString(steps[i]));
    ASSERT_GE(index, 0);
    const qsizetype from = heard.size();
    PressForMove({Qt::Key_1 + index}, "digit");
    // The common block writes this line on every move, unless the move
    // starts a fresh page (the last one does).
    QString line = QString::fromUtf8("Ход %1.").arg(i + 1);
    if (PageText(page()).find(line.toStdString()) == std::string::npos)
      line = QString::fromUtf8("Конец");
    std::optional<Heard> news;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (news = find(from, line)).has_value(); }))
        << "no focus with " << line.toStdString() << " among:\n"
        << dump();
    if (!news) continue;
    const QStringList live = LiveTargets();
    if (news->role == "link") {
      EXPECT_TRUE(news->description.contains(line)) << news->description.toStdString();
      EXPECT_EQ(news->name, Evaluate(page(), "pua.liveLinks()[0].textContent").toString());
    } else {
      EXPECT_TRUE(news->text.contains(line) || news->name.contains(line)) << dump();
    }
  }
  probe.closeWriteChannel();
  if (!probe.waitForFinished(3000)) probe.kill();
}

TEST_F(ReadingTest, DigitsFollowTheNthLiveLinkAsPuaPlayCountsThem) {
  // Eleven links, an inert one, an area, and a field to type into.
  std::string quest =
      ":start\nprintln('<a>no href</a> <a href=\"\">empty</a>')\n"
      "println('<input id=field> <map name=m><area href=\"area\" shape=rect coords=0,0,9,9>"
      "</map>')\n";
  for (int i = 2; i <= 11; ++i) quest += "btnl(\"l" + std::to_string(i) + "\", \"L\")\n";
  quest += "endl\n";
  for (int i = 2; i <= 11; ++i) quest += ":l" + std::to_string(i) + "\nendl\n";
  quest += ":area\nendl\n";
  auto location = [&] {
    return Cp1251ToUtf8(window_->session->quest().host().GetGlobalText("current_loc"));
  };
  struct Case {
    int key;
    const char* reached;  // current_loc afterwards
  };
  const Case cases[] = {
      {Qt::Key_1, "area"}, {Qt::Key_2, "l2"}, {Qt::Key_9, "l9"}, {Qt::Key_0, "l10"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
    Open(WriteQuest("digits.pua", quest));
    const QString before = LiveTargets().join(",");
    Press(c.key);
    EXPECT_TRUE(QTest::qWaitFor([&] { return location() == c.reached; }))
        << "live links: " << before.toStdString() << "; at " << location();
    Settle();
  }
  // Typed into a field, a digit is text.
  Open(WriteQuest("digits.pua", quest));
  const std::string opened_at = location();
  ASSERT_TRUE(RunInPage(page(), "document.getElementById('field').focus(); true").toBool());
  Press(Qt::Key_2);
  QTest::qWait(300);
  Settle();
  EXPECT_EQ(location(), opened_at);
  EXPECT_EQ(RunInPage(page(), "document.getElementById('field').value").toString(), "2");
}

TEST_F(ReadingTest, AFreshPageStartsAtItsTopAndAppendedTextScrollsIntoView) {
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "println(\"line " + std::to_string(i) + "\")\n";
  Open(WriteQuest("scroll.pua", ":start\n" + lines +
                                    "btnl(\"more\", \"More\")\nendl\n"
                                    ":more\n" +
                                    lines +
                                    "btnl(\"fresh\", \"Fresh\")\nendl\n"
                                    ":fresh\ncls()\n" +
                                    lines + "btnl(\"more\", \"More\")\n"));
  auto scroll = [&] { return Evaluate(page(), "window.scrollY").toDouble(); };
  auto top_of_new = [&] { return Evaluate(page(), "document.body.scrollHeight / 2").toDouble(); };
  ASSERT_TRUE(ClickLinkWithMouse(page(), "more"));
  // The click scrolled the link into view, so the page is down already:
  // wait for the move itself, or the key below is dropped as a second click
  // while the first is unanswered.
  ASSERT_TRUE(QTest::qWaitFor([&] { return LiveTargets() == QStringList{"fresh"}; }))
      << LiveTargets().join(",").toStdString();
  Settle();
  EXPECT_GE(scroll(), top_of_new() * 0.8) << "the new text is in view";
  Press(Qt::Key_1);  // "fresh": its page starts afresh
  ASSERT_TRUE(QTest::qWaitFor([&] { return LiveTargets() == QStringList{"more"}; }));
  Settle();
  EXPECT_TRUE(QTest::qWaitFor([&] { return scroll() == 0; })) << scroll();
  EXPECT_EQ(PageFocus(), "link:more");
}

// Zoom, by the menu's keys and by Ctrl with the wheel, the reading column and
// the recent quests are there again in the next run; so are the window's
// place and size, which the first run takes from its defaults.
TEST_F(ReadingTest, ZoomTheColumnRecentQuestsAndTheWindowSurviveARestart) {
  EXPECT_EQ(window_->pos(), QPoint(192, 107));
  EXPECT_EQ(window_->frameGeometry().size(), QSize(870, 640));
  EXPECT_DOUBLE_EQ(page().reading().ZoomFactor(), 1.0);
  EXPECT_FALSE(window_->view_menu->narrow_column->isChecked());
  EXPECT_TRUE(window_->recent->paths().isEmpty());

  Open(kLodge);
  Press(Qt::Key_Equal, Qt::ControlModifier);
  Press(Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(page().reading().ZoomFactor(), 1.25);
  QWidget* input = page().view()->focusProxy();
  const QPoint at(100, 100);
  QWheelEvent wheel(at, input->mapToGlobal(at), {}, {0, -QWheelEvent::DefaultDeltasPerStep},
                    Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(input, &wheel);
  EXPECT_DOUBLE_EQ(page().reading().ZoomFactor(), 1.1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return page().view()->page()->zoomFactor() == 1.1; }));
  window_->view_menu->narrow_column->trigger();
  const QString other = WriteQuest("other.pua", ":start\nprintln(\"other\")\n");
  Open(other);
  window_->move(300, 200);
  window_->resize(700, 500);
  const QRect geometry = window_->geometry();

  NewWindow();
  EXPECT_EQ(window_->geometry(), geometry);
  EXPECT_DOUBLE_EQ(page().reading().ZoomFactor(), 1.1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return page().view()->page()->zoomFactor() == 1.1; }));
  EXPECT_TRUE(window_->view_menu->narrow_column->isChecked());
  ASSERT_EQ(window_->recent->paths(),
            QStringList({QFileInfo(other).canonicalFilePath(),
                         QDir(kExamples).canonicalPath() + "/lodge.pua"}));
  // Chosen from the menu, a recent quest opens as File, Open opens it.
  QMenu* submenu = nullptr;
  for (QAction* action : window_->file_menu->actions()) {
    if (action->menu() && action->text() == QString::fromUtf8("&Недавние"))
      submenu = action->menu();
  }
  ASSERT_NE(submenu, nullptr);
  submenu->actions().value(1)->trigger();
  Settle();
  EXPECT_NE(PageText(page()).find("Сторожка у леса"), std::string::npos);
  EXPECT_EQ(QDir::currentPath(), QDir(kExamples).canonicalPath());
  EXPECT_EQ(window_->recent->paths().value(0), QDir(kExamples).canonicalPath() + "/lodge.pua");

  Press(Qt::Key_0, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(page().reading().ZoomFactor(), 1.0);
  NewWindow();
  EXPECT_DOUBLE_EQ(page().reading().ZoomFactor(), 1.0);
  EXPECT_TRUE(errors_.NoBoxes());
}

TEST_F(ReadingTest, RecentQuestsKeepTheLastTenNewestFirstWithoutRepeats) {
  QStringList opened;
  for (int i = 0; i < 12; ++i) {
    opened.prepend(
        QFileInfo(WriteQuest(QString("q%1.pua").arg(i), ":start\n")).canonicalFilePath());
    window_->recent->Add(opened.front());
  }
  window_->recent->Add(opened[3]);
  opened.move(3, 0);
  EXPECT_EQ(window_->recent->paths(), opened.mid(0, 10));
  window_->recent->Clear();
  EXPECT_TRUE(window_->recent->paths().isEmpty());
}

// The column centres the text only where the quest leaves the body's width
// to the reader: any rule of the quest's own wins, whatever its order.
TEST_F(ReadingTest, TheNarrowColumnLiesBeneathTheQuestsOwnStyles) {
  struct Case {
    const char* name;
    std::string head;       // written before the text
    const char* max_width;  // the body's computed max-width with the column on
  };
  const Case cases[] = {
      {"no styles of its own", "", "40em"},
      {"a style sheet", "<style>body { max-width: 300px }</style>", "300px"},
      {"a style attribute", "<body style=\"max-width: 200px\">", "200px"},
      {"other properties only", "<style>body { color: red }</style>", "40em"},
  };
  window_->view_menu->narrow_column->trigger();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(WriteQuest("styled.pua",
                    ":start\ncls()\nprintln([[" + c.head + "]])\nprintln(\"text\")\n"));
    const QString expected = QString::fromLatin1(c.max_width) == "40em"
                                 ? Evaluate(page(),
                                            "String(40 * parseFloat(getComputedStyle("
                                            "document.body).fontSize)) + 'px'")
                                       .toString()
                                 : QString::fromLatin1(c.max_width);
    EXPECT_TRUE(QTest::qWaitFor([&] {
      return RunInPage(page(), "getComputedStyle(document.body).maxWidth").toString() == expected;
    })) << RunInPage(page(), "getComputedStyle(document.body).maxWidth").toString().toStdString();
    // The quest's scripts see no element of the reader's style.
    EXPECT_EQ(RunInPage(page(), "document.querySelectorAll('style').length").toInt(),
              c.head.find("<style>") != std::string::npos ? 1 : 0);
  }
  window_->view_menu->narrow_column->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return RunInPage(page(), "getComputedStyle(document.body).maxWidth").toString() == "none";
  }));
}

TEST_F(ReadingTest, FullScreenQuitAboutAndAQuestDroppedOnTheWindow) {
  Press(Qt::Key_F11);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->isFullScreen(); }));
  Press(Qt::Key_F11);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->isFullScreen(); }));

  const QString about = AboutText();
  for (const char* part : {PUA_VERSION, "Lua 5.1", QT_VERSION_STR, "MIT"}) {
    EXPECT_TRUE(about.contains(QString::fromLatin1(part))) << part << " in " << about.toStdString();
  }
  EXPECT_TRUE(about.contains(QString::fromLatin1(qVersion())));
  EXPECT_FALSE(about.contains("Lua: Lua")) << "the release names itself";

  // A drop as the window receives it: only quest files are taken.
  const QString dropped = WriteQuest("dropped.pua", ":start\nprintln(\"dropped in\")\n");
  for (const QString& file : {quests_.filePath("notes.txt"), dropped}) {
    SCOPED_TRACE(file.toStdString());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &enter);
    EXPECT_EQ(enter.isAccepted(), file == dropped);
    if (!enter.isAccepted()) continue;
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &drop);
  }
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return PageText(page()).find("dropped in") != std::string::npos; }));
  EXPECT_EQ(window_->recent->paths().value(0), QFileInfo(dropped).canonicalFilePath());

  Press(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }));
  EXPECT_TRUE(errors_.NoBoxes());
}

// New menus and commands carry mnemonics, and the commands that a reader
// uses often carry keys; File, Open keeps neither.
TEST_F(ReadingTest, NewMenusHaveMnemonicsAndKeys) {
  for (QAction* menu : window_->menu_bar->actions()) {
    if (menu->menu() == window_->file_menu) continue;
    SCOPED_TRACE(menu->text().toStdString());
    EXPECT_TRUE(menu->text().contains('&'));
    for (QAction* action : menu->menu()->actions()) {
      if (action->isSeparator()) continue;
      EXPECT_TRUE(action->text().contains('&')) << action->text().toStdString();
    }
  }
  EXPECT_EQ(window_->open_action->text(), QString::fromUtf8("Открыть"));
  EXPECT_TRUE(window_->open_action->shortcut().isEmpty());
  EXPECT_EQ(window_->quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_EQ(window_->view_menu->full_screen->shortcut(), QKeySequence(Qt::Key_F11));
  EXPECT_EQ(window_->view_menu->zoom_reset->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
}

TEST(Translations, QtsOwnTextsFollowTheLocale) {
  ASSERT_TRUE(InstallQtTranslations(QLocale(QLocale::Russian, QLocale::Russia)))
      << "Qt's translations (qt6-translations-l10n) are not installed";
  QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Open);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8("Отмена"));
  for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) delete t;
  QDialogButtonBox english(QDialogButtonBox::Cancel);
  EXPECT_EQ(english.button(QDialogButtonBox::Cancel)->text(), "Cancel");
  EXPECT_FALSE(InstallQtTranslations(QLocale(QLocale::Zulu)));
}

// The player's own texts are Russian, and English under an English locale;
// the window's fixed "Файл" and "Открыть" stay as they are.
TEST(Translations, ThePlayersOwnTextsAreEnglishUnderAnEnglishLocale) {
  EXPECT_FALSE(InstallPlayerTranslation(QLocale(QLocale::German)));
  ASSERT_TRUE(InstallPlayerTranslation(QLocale(QLocale::English, QLocale::UnitedStates)));
  {
    MainWindow window;
    QStringList titles;
    for (QAction* a : window.menu_bar->actions()) titles << a->text();
    EXPECT_EQ(titles.join("|").toStdString(), "Файл|&Game|&View|A&uthor|&Help");
    EXPECT_EQ(window.open_action->text(), QString::fromUtf8("Открыть"));
    EXPECT_EQ(window.view_menu->link_numbers->text(), "Link &Numbers");
    window.ShowStartPage();
    const QString open = window.start_page()->choices().back()->text();
    EXPECT_TRUE(open.endsWith(QString::fromUtf8(". Open a Quest…"))) << open.toStdString();
  }
  for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) delete t;
  EXPECT_EQ(QCoreApplication::translate("pua", "&Игра"), QString::fromUtf8("&Игра"));
}

}  // namespace
}  // namespace pua::testing

namespace pua::testing {
namespace {

// The keys come back to the page at once after a menu opened with the mouse
// is closed with Esc; Ctrl+O opens a quest (the item itself shows no
// shortcut); the open dialog's completion list never stays over the story.
TEST_F(ReadingTest, TheKeysComeBackToThePageAfterAMenuAndTheOpenDialog) {
  Open(WriteQuest("keys.pua", ":s\npln('Начало') btnl('a', 'A')\n:a\npln('Шаг', rnd(1000)) "
                              "btnl('a', 'A')\n"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return PageHasFocus(); }));
  for (const char* title : {"Игра", "Вид"}) {
    SCOPED_TRACE(title);
    QAction* menu = nullptr;
    for (QAction* a : window_->menu_bar->actions())
      if (a->text().remove('&') == QString::fromUtf8(title)) menu = a;
    ASSERT_NE(menu, nullptr);
    QTest::mouseClick(window_->menu_bar, Qt::LeftButton, {},
                      window_->menu_bar->actionGeometry(menu).center());
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    Press(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return PageHasFocus(); }, 2000));
    const size_t before = window_->session->events().size();
    PressForMove({Qt::Key_1}, "the first link, with one key");
    EXPECT_EQ(window_->session->events().size(), before + 1);
  }

  EXPECT_TRUE(window_->open_action->shortcut().isEmpty());
  const QString other = WriteQuest("keys-other.pua", ":s\npln('Другой')\n");
  bool shown = false;
  WhenShown(window_->open_dialog, [&](QFileDialog* d) {
    shown = true;
    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setFocus();
    QTest::keyClicks(name, "keys-o");  // the completion list shows
    QTest::qWait(300);
    TypeNameAndConfirm(d, QFileInfo(other).fileName());  // the dialog is in its folder
  });
  Press(Qt::Key_O, Qt::ControlModifier);
  Settle();
  EXPECT_TRUE(shown) << "Ctrl+O opened the dialog";
  EXPECT_NE(PageText(page()).find("Другой"), std::string::npos) << PageText(page());
  for (QCompleter* c : window_->open_dialog->findChildren<QCompleter*>())
    EXPECT_FALSE(c->popup() && c->popup()->isVisible()) << "a completion list left over the page";
  EXPECT_TRUE(QTest::qWaitFor([&] { return PageHasFocus(); }, 2000));
  EXPECT_TRUE(errors_.NoBoxes());
}

}  // namespace
}  // namespace pua::testing

namespace pua::testing {
namespace {

// "Оформление" and "Номера ссылок" are the reader's style beneath the
// quest's own: a theme colours what the quest leaves uncoloured, numbers
// show by the live links without being text of the document, and both are
// kept for the next run. After a move made with the mouse, the focused link
// shows its ring.
TEST_F(ReadingTest, ThemesAndLinkNumbersLieBeneathTheQuestsOwnStyle) {
  Open(WriteQuest("look.pua", ":s\npln('<p id=own style=\"color: rgb(255, 0, 0)\">своё</p>Текст') "
                              "btnl('a', 'Дальше') btnl('b', 'Ещё')\n:a\npln('Шаг') "
                              "btnl('a', 'Снова')\n:b\npln('Б')\n"));
  const std::string text = PageText(page());
  auto style = [&](const char* js) { return Evaluate(page(), js).toString().toStdString(); };
  const char* background = "getComputedStyle(document.documentElement).backgroundColor";
  const char* own = "getComputedStyle(document.getElementById('own')).color";
  const char* number = "getComputedStyle(document.links[1], '::after').content";
  EXPECT_EQ(style(background), "rgba(0, 0, 0, 0)") << "the quest's own look by default";
  EXPECT_EQ(style(number), "none");

  window_->view_menu->dark_theme->trigger();
  window_->view_menu->link_numbers->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return style(background) == "rgb(31, 32, 35)"; }))
      << style(background);
  EXPECT_EQ(style(own), "rgb(255, 0, 0)") << "the quest's own colour wins";
  EXPECT_EQ(style("getComputedStyle(document.body).color"), "rgb(220, 220, 220)");
  EXPECT_EQ(style(number), "\"\u00a0[\" counter(pua-link) \"]\"");
  EXPECT_EQ(style("document.links[1].getBoundingClientRect().width >"
                  " document.links[1].firstChild.length ? 'wide' : 'narrow'"),
            "wide");
  EXPECT_EQ(PageText(page()), text) << "the numbers are no text of the document";

  window_->view_menu->serif_font->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return style("getComputedStyle(document.body).fontFamily").find("Serif") != std::string::npos;
  })) << style("getComputedStyle(document.body).fontFamily");

  // A move with the mouse: the link that takes the focus rings.
  ASSERT_TRUE(ClickLinkWithMouse(page(), "a"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return PageText(page()) != text; }, kPatienceMs));
  Settle();
  EXPECT_TRUE(QTest::qWaitFor([&] { return PageFocus() == "link:a"; })) << PageFocus();
  EXPECT_EQ(style("getComputedStyle(document.activeElement).outlineStyle"), "auto");

  NewWindow();  // kept
  EXPECT_TRUE(window_->view_menu->dark_theme->isChecked());
  EXPECT_TRUE(window_->view_menu->serif_font->isChecked());
  EXPECT_TRUE(window_->view_menu->link_numbers->isChecked());
  Open(WriteQuest("look2.pua", ":s\npln('Текст') btnl('a', 'Дальше')\n:a\npln('Шаг')\n"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return style(background) == "rgb(31, 32, 35)"; }))
      << style(background);
  window_->view_menu->quest_look->trigger();
  window_->view_menu->quest_font->trigger();
  window_->view_menu->link_numbers->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return style(background) == "rgba(0, 0, 0, 0)"; }));
  EXPECT_TRUE(errors_.NoBoxes());
}

}  // namespace
}  // namespace pua::testing

namespace pua::testing {
namespace {

// Ctrl+F finds text in the page with the count of matches, Enter goes to
// the next, and Esc closes the bar and gives the keys back to the page.
TEST_F(ReadingTest, CtrlFFindsTextInThePageAndEscGivesTheKeysBack) {
  Open(WriteQuest("find.pua", ":s\npln('Лес, снова лес и ещё раз лес.') btnl('a', 'Дальше')\n"
                              ":a\npln('Поле')\n"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return PageHasFocus(); }));
  FindBar* bar = window_->find_bar;
  Press(Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }));
  EXPECT_EQ(QApplication::focusWidget(), bar->field());
  bar->field()->insert(QString::fromUtf8("лес"));  // as typed: each change searches
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->CountText() == QString::fromUtf8("1 из 3"); }))
      << bar->CountText().toStdString();
  Press(Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->CountText() == QString::fromUtf8("2 из 3"); }))
      << bar->CountText().toStdString();
  Press(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->CountText() == QString::fromUtf8("1 из 3"); }))
      << bar->CountText().toStdString();
  bar->field()->insert(QString::fromUtf8("ник"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->CountText() == QString::fromUtf8("Не найдено"); }))
      << bar->CountText().toStdString();
  Press(Qt::Key_Escape);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return PageHasFocus(); }));
  PressForMove({Qt::Key_1}, "a digit right after");
  EXPECT_NE(PageText(page()).find("Поле"), std::string::npos);
  EXPECT_TRUE(errors_.NoBoxes());
}

}  // namespace
}  // namespace pua::testing
