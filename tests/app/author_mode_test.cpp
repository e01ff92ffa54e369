// Author mode in the real window: off by default and unseen, kept between
// runs; when on, an edit saved to the quest file shows where the play was,
// a Lua error is listed with its file line, the checker's findings come up,
// a reload that cannot follow the play says where it stopped, and globals
// can be read and set, and locations jumped to, as events of the session.
#include "app/author_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/problems_panel.h"
#include <QLabel>
#include <QPushButton>
#include "app/variables_panel.h"
#include "text/cp1251.h"
#include "tests/bounds.h"
#include "tests/view/browser/gui_support.h"

namespace pua::testing {
namespace {

// Three locations; :зал's text and its link are what the edits change.
const std::string kQuest =
    ":вход\n"
    "set('ключ', 'нет')\n"
    "pln('У входа.')\n"
    "btnl('зал', 'В зал')\n"
    "endl\n"
    ":зал\n"
    "pln('Старый зал. Ключ: ', get('ключ'))\n"
    "btnl('башня', 'На башню')\n"
    "endl\n"
    ":башня\n"
    "pln('Башня.')\n"
    "btnl('зал', 'Вниз')\n"
    "endl\n";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

QString Visible(QMenu* menu) {
  QStringList shown;
  for (QAction* a : menu->actions())
    if (a->isVisible() && !a->isSeparator()) shown << a->text().remove('&');
  return shown.join(" | ");
}

class AuthorModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_dir_ = QDir::currentPath();
    QSettings().clear();
    QGuiApplication::clipboard()->clear();
  }
  void TearDown() override {
    window_.reset();
    QDir::setCurrent(start_dir_);
  }
  void NewWindow(bool author) {
    if (window_) window_->close();
    window_.reset();
    QSettings().setValue("author/mode", author);
    window_ = std::make_unique<MainWindow>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    Settle();
  }
  BrowserPage& page() { return window_->page; }
  AuthorMode& author() { return *window_->author_mode; }
  ProblemsPanel& panel() { return *author().problems; }
  void Settle() { ASSERT_TRUE(WaitUntilSettled(page())); }

  // Writes the quest file as an editor saves it: in place, or as a new file
  // renamed over the old one.
  void Save(const std::string& utf8, bool by_rename = false) {
    const QString target = quests_.filePath("q.pua");
    const QString written = by_rename ? quests_.filePath(".q.pua.swp") : target;
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(Utf8ToCp1251(utf8)));
    file.close();
    if (by_rename) {
      ASSERT_EQ(
          ::rename(QFile::encodeName(written).constData(), QFile::encodeName(target).constData()),
          0);
    }
  }
  void Open(const std::string& utf8) {
    Save(utf8);
    window_->OpenQuestFile(quests_.filePath("q.pua"));
    Settle();
  }
  void Click(const std::string& href) {
    SCOPED_TRACE(href);
    const std::string before = PageText(page());
    ASSERT_TRUE(ClickLinkWithMouse(page(), href)) << "no live link; page:\n" << before;
    ASSERT_TRUE(QTest::qWaitFor([&] { return PageText(page()) != before; }, kPatienceMs));
    Settle();
  }
  // Saves, then waits for the reload and for the page to show `shows`.
  void SaveAndSee(const std::string& utf8, const std::string& shows, bool by_rename = false) {
    QSignalSpy reloaded(&author(), &AuthorMode::reloaded);
    Save(utf8, by_rename);
    ASSERT_TRUE(reloaded.wait(10000)) << "no reload after the save";
    EXPECT_TRUE(QTest::qWaitFor([&] { return PageText(page()).find(shows) != std::string::npos; }))
        << "expected «" << shows << "», page:\n"
        << PageText(page());
    Settle();
  }
  // The entries of the panel above the findings, one line each; those of
  // an earlier reload (greyed) only with `past`.
  std::vector<std::string> Entries(bool past = false) {
    QTest::qWait(20);  // listed from the event loop
    std::vector<std::string> out;
    for (int i = 0; i < panel().EntryCount(); ++i) {
      QTreeWidgetItem* item = panel().Entry(i);
      if (ProblemsPanel::IsPast(item) && !past) continue;
      std::string line;
      for (int c = 0; c < item->columnCount(); ++c) line += item->text(c).toStdString() + "|";
      out.push_back(line);
    }
    return out;
  }
  std::string Global(const char* name) {
    return Cp1251ToUtf8(window_->session->quest().host().GetGlobalText(name));
  }

  QString start_dir_;
  QTemporaryDir quests_;
  ErrorBoxWatcher errors_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(AuthorModeTest, OffByDefaultTheReaderSeesNothingOfItAndTheChoiceIsKept) {
  QSettings().clear();
  window_ = std::make_unique<MainWindow>();
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  Settle();
  QMenu* menu = window_->menus().menu(WindowMenus::Menu::kAuthor);
  EXPECT_EQ(menu->title(), QString::fromUtf8("&Автор"));
  EXPECT_EQ(Visible(menu), QString::fromUtf8("Режим автора"));
  EXPECT_FALSE(author().mode_action->isChecked());
  EXPECT_FALSE(author().problems_dock->isVisible());
  EXPECT_FALSE(author().variables_dock->isVisible());
  Open(Replace(kQuest, "btnl('башня', 'На башню')", "nosuch()\nbtnl('башня', 'На башню')"));
  Click("зал");
  EXPECT_TRUE(author().Watched().isEmpty());
  EXPECT_EQ(panel().topLevelItemCount(), 0);
  EXPECT_TRUE(errors_.NoBoxes()) << "the reader's player shows no box for errors of quest code";
  // A line under the page says so, with the way back and to author mode.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->error_line->isVisible(); }));
  const QString said = window_->error_line->findChild<QLabel*>("ErrorLineText")->text();
  EXPECT_NE(said.indexOf("nosuch"), -1) << said.toStdString();
  EXPECT_EQ(PageText(page()).find("nosuch"), std::string::npos) << "not in the quest's document";

  // "Режим автора" on the line: on, and the panel lists the error.
  window_->error_line->findChild<QPushButton*>("ErrorLineAuthorMode")->click();
  EXPECT_FALSE(window_->error_line->isVisible());
  EXPECT_TRUE(author().enabled());
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_NE(Entries()[0].find("nosuch"), std::string::npos) << Entries()[0];
  author().mode_action->trigger();  // off, and on again, as the author clicks it
  author().mode_action->trigger();
  EXPECT_TRUE(QSettings().value("author/mode").toBool());
  EXPECT_EQ(Visible(menu), QString::fromUtf8("Режим автора | Панель ошибок | Переменные | "
                                             "Перейти к месту… | Очистить панель ошибок"));
  EXPECT_TRUE(author().problems_dock->isVisible());
  EXPECT_TRUE(author().Watched().contains(quests_.filePath("q.pua")));
  NewWindow(QSettings().value("author/mode").toBool());
  EXPECT_TRUE(author().enabled()) << "kept for the next run";
  EXPECT_TRUE(author().mode_action->isChecked());
  author().mode_action->trigger();
  EXPECT_FALSE(author().enabled());
  EXPECT_FALSE(QSettings().value("author/mode").toBool());
  EXPECT_FALSE(author().problems_dock->isVisible());
  EXPECT_TRUE(author().Watched().isEmpty());
  EXPECT_TRUE(errors_.NoBoxes());
}

TEST_F(AuthorModeTest, ASavedEditShowsWhereThePlayWasAndALuaErrorIsListedWithItsLine) {
  NewWindow(true);
  Open(kQuest);
  Click("зал");
  Click("башня");
  Click("зал");
  const size_t events = window_->session->events().size();
  // Saved in place, then as editors that write a new file and rename it.
  struct Case {
    const char* what;
    const char* text;
    bool by_rename;
  } cases[] = {
      {"in place", "Новый зал.", false},
      {"by rename", "Зал после переименования.", true},
      {"by rename again", "Зал в третий раз.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SaveAndSee(Replace(kQuest, "Старый зал.", c.text), c.text, c.by_rename);
    EXPECT_EQ(window_->session->events().size(), events) << "the same moves, replayed";
    EXPECT_EQ(Global("current_loc"), "зал");
    EXPECT_EQ(PageText(page()).find("Старый зал."), std::string::npos) << PageText(page());
    EXPECT_TRUE(author().Watched().contains(quests_.filePath("q.pua")));
    ASSERT_EQ(Entries().size(), 1u);
    EXPECT_EQ(Entries()[0], "Перезагрузка|||перезагружено, ошибок нет||");
  }
  EXPECT_EQ(Entries(true).size(), 3u) << "the earlier reloads' lines, greyed";

  // A run-time error in the block the play stands in (file line 10).
  SaveAndSee(Replace(kQuest, "btnl('башня', 'На башню')",
                     "btnl('башня', 'На башню')\nlocal t = nil\nt.x = 1"),
             "Старый зал.");
  std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 1u) << "listed once, though the replay ran the block twice";
  EXPECT_EQ(entries[0], "Ошибка Lua|зал|10|attempt to index local 't' (a nil value)|t.x = 1|")
      << entries[0];
  // Play goes on, and the focus stayed with the page.
  EXPECT_NE(QApplication::focusWidget(), panel().viewport());
  EXPECT_NE(QApplication::focusWidget(), &panel());
  QTreeWidgetItem* item = panel().Entry(0);
  QTest::mouseClick(panel().viewport(), Qt::LeftButton, {}, panel().visualItemRect(item).center());
  const QString place = quests_.filePath("q.pua") + ":10";
  EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == place; }))
      << QGuiApplication::clipboard()->text().toStdString();

  // A syntax error is listed with the line Lua found it on; the block writes
  // no link back, so the replay stops after it.
  SaveAndSee(Replace(kQuest, "pln('Башня.')", "pln('Башня.'"), "Старый зал.");
  entries = Entries();
  ASSERT_EQ(entries.size(), 2u) << "the error of the reload before is past";
  EXPECT_EQ(entries[1],
            "Ошибка Lua|башня|12|')' expected (to close '(' at line 11) near 'btnl'|"
            "btnl('зал', 'Вниз')|");
  EXPECT_NE(entries[0].find("Перезагрузка|башня|10|Воспроизведение остановлено на шаге 4 из 4: "
                            "ссылки «зал» на странице больше нет"),
            std::string::npos)
      << entries[0];
  EXPECT_TRUE(errors_.NoBoxes());
}

TEST_F(AuthorModeTest, AReloadThatLosesTheLinkStopsThereAndTriesTheRestOnTheNextSave) {
  NewWindow(true);
  Open(kQuest);
  Click("зал");
  Click("башня");
  ASSERT_EQ(window_->session->events().size(), 3u);
  // The link to :башня is renamed: the play cannot get there.
  SaveAndSee(Replace(kQuest, "btnl('башня', 'На башню')", "btnl('крыша', 'На крышу')"), "На крышу");
  EXPECT_EQ(window_->session->events().size(), 2u);
  EXPECT_EQ(Global("current_loc"), "зал");
  std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].find("Перезагрузка|зал|6|Воспроизведение остановлено на шаге 3 из 3: "
                            "ссылки «башня» на странице больше нет"),
            std::string::npos)
      << entries[0];
  // Put back, the next save replays the whole play again.
  SaveAndSee(Replace(kQuest, "pln('Башня.')", "pln('Башня снова.')"), "Башня снова.");
  EXPECT_EQ(window_->session->events().size(), 3u);
  EXPECT_EQ(Global("current_loc"), "башня");
  EXPECT_TRUE(errors_.NoBoxes());
}

TEST_F(AuthorModeTest, TheCheckersFindingsForTheOpenQuestAreInThePanel) {
  NewWindow(true);
  QSignalSpy checked(&author(), &AuthorMode::checked);
  Open(Replace(kQuest, "btnl('зал', 'Вниз')", "btnl('зл', 'Вниз')"));
  ASSERT_TRUE(!checked.isEmpty() || checked.wait(10000));
  QTreeWidgetItem* findings = panel().FindingsItem();
  ASSERT_NE(findings, nullptr);
  EXPECT_EQ(findings->text(0).toStdString(),
            "Проверка квеста (pua-check): ошибок 1, предупреждений 0");
  ASSERT_EQ(findings->childCount(), 1);
  QTreeWidgetItem* f = findings->child(0);
  EXPECT_EQ(f->text(0).toStdString(), "Проверка: ошибка");
  EXPECT_EQ(f->text(1).toStdString(), "башня");
  EXPECT_EQ(f->text(2).toStdString(), "12");
  EXPECT_NE(f->text(3).toStdString().find("did you mean 'зал'? [missing-target]"),
            std::string::npos)
      << f->text(3).toStdString();
  EXPECT_EQ(ProblemsPanel::PlaceOf(f), quests_.filePath("q.pua") + ":12");
  // Mended and saved: checked again.
  checked.clear();
  Save(kQuest);
  ASSERT_TRUE(checked.wait(10000));
  Settle();
  EXPECT_EQ(panel().FindingsItem()->text(0).toStdString(),
            "Проверка квеста (pua-check): замечаний нет");
}

// A line that holds a finding in every few bytes gives a few rows, the last
// of which counts the rest, each with the start of its line only.
TEST_F(AuthorModeTest, ALineOfManyFindingsGivesAFewShortRows) {
  Bound bound("a line of 20,000 findings in the panel", 60, 3072);
  NewWindow(true);
  QSignalSpy checked(&author(), &AuthorMode::checked);
  std::string reads;
  for (int i = 0; i < 20000; ++i) reads += "p(zz_" + std::to_string(i) + ") ";
  Open(Replace(kQuest, "pln('Башня.')", reads));
  ASSERT_TRUE(!checked.isEmpty() || checked.wait(30000));
  QTreeWidgetItem* findings = panel().FindingsItem();
  ASSERT_NE(findings, nullptr);
  EXPECT_EQ(findings->text(0).toStdString(),
            "Проверка квеста (pua-check): ошибок 0, предупреждений 10, не показано ещё 19990");
  ASSERT_EQ(findings->childCount(), 11);
  QTreeWidgetItem* rest = findings->child(10);
  EXPECT_EQ(rest->text(0).toStdString(), "Проверка: предупреждение");
  EXPECT_EQ(rest->text(2).toStdString(), "11");
  EXPECT_EQ(rest->text(3).toStdString(),
            "Ещё замечаний этой проверки в строке: 19990 [unset-global]");
  for (int i = 0; i < findings->childCount(); ++i) {
    const QString source = findings->child(i)->text(4);
    EXPECT_EQ(source.size(), ProblemsPanel::kMaxText + 1) << source.toStdString();
    EXPECT_TRUE(source.startsWith("p(zz_0) p(zz_1)") && source.endsWith(QString::fromUtf8("…")));
  }
}

TEST_F(AuthorModeTest, VariablesAreShownByNameAndAnEditIsAnEventThatReplays) {
  NewWindow(true);
  author().variables_action->trigger();
  ASSERT_TRUE(author().variables_dock->isVisible());
  Open(kQuest);
  VariablesPanel& vars = *author().variables;
  QTableWidget* table = vars.table();
  const int row = vars.RowOf(QString::fromUtf8("ключ"));
  ASSERT_GE(row, 0);
  EXPECT_EQ(table->item(row, 1)->text(), QString::fromUtf8("нет"));
  EXPECT_EQ(table->item(row, 2)->text(), QString::fromUtf8("строка"));
  EXPECT_EQ(vars.RowOf("string"), -1) << "Lua's own libraries are left out";
  EXPECT_EQ(vars.RowOf("_VERSION"), -1) << "Lua's own globals are left out";
  EXPECT_EQ(vars.RowOf("set"), -1) << "functions are left out";
  vars.SetFilter(QString::fromUtf8("КЛЮ"));
  int shown = 0;
  for (int r = 0; r < table->rowCount(); ++r) shown += table->isRowHidden(r) ? 0 : 1;
  EXPECT_EQ(shown, 1);
  vars.SetFilter({});

  // Edited as the author edits a cell.
  table->item(row, 1)->setText(QString::fromUtf8("медный"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->session->events().size() == 2; }));
  const JournalEvent& edit = window_->session->events().back();
  EXPECT_EQ(edit.kind, JournalEvent::Kind::kSet);
  EXPECT_EQ(Cp1251ToUtf8(edit.text), "_234235254247");
  EXPECT_EQ(Cp1251ToUtf8(edit.value), "медный");
  Click("зал");
  EXPECT_NE(PageText(page()).find("медный"), std::string::npos) << PageText(page());
  EXPECT_EQ(table->item(vars.RowOf("current_loc"), 1)->text(), QString::fromUtf8("зал"))
      << "refreshed after the move";
  // Undo and a reload replay the edit with the moves.
  SaveAndSee(Replace(kQuest, "Старый зал.", "Зал."), "медный");
  window_->session_commands()->Back();
  Settle();
  EXPECT_EQ(window_->session->events().size(), 2u);
  EXPECT_EQ(Global("_234235254247"), "медный");
  window_->session_commands()->Back();
  Settle();
  EXPECT_EQ(Global("_234235254247"), "нет");
  EXPECT_EQ(table->item(vars.RowOf(QString::fromUtf8("ключ")), 1)->text(),
            QString::fromUtf8("нет"));
  EXPECT_TRUE(errors_.NoBoxes());
}

TEST_F(AuthorModeTest, JumpingToALocationIsAMoveAsALinkMakesIt) {
  NewWindow(true);
  Open(kQuest);
  QStringList offered;
  // The dialog offers the quest's locations; the author picks one.
  auto* timer = new QTimer(window_.get());
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [&] {
    auto* dialog = window_->findChild<QInputDialog*>("JumpDialog");
    if (!dialog || !dialog->isVisible()) return;
    timer->stop();
    offered = dialog->comboBoxItems();
    dialog->setTextValue(QString::fromUtf8("башня"));
    dialog->accept();
  });
  timer->start();
  author().jump_action->trigger();
  Settle();
  EXPECT_EQ(offered.join(",").toStdString(), "вход,зал,башня");
  EXPECT_NE(PageText(page()).find("Башня."), std::string::npos) << PageText(page());
  EXPECT_EQ(Global("current_loc"), "башня");
  EXPECT_EQ(Global("previous_loc"), "");
  ASSERT_EQ(window_->session->events().size(), 2u);
  EXPECT_TRUE(window_->session->events().back().jump);
  Click("зал");  // the page's links are the location's own
  // A reload replays the jump though no link leads there.
  SaveAndSee(Replace(kQuest, "pln('Башня.')", "pln('Башня!')"), "Башня!");
  EXPECT_EQ(window_->session->events().size(), 3u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"Перезагрузка|||перезагружено, ошибок нет||"});
  EXPECT_TRUE(errors_.NoBoxes());
}

// A quest's error of 50 MB and a global whose name is 20 MB: the panels
// show them cut, and a move stays as quick as any.
TEST_F(AuthorModeTest, HugeMessagesAndNamesAreShownCut) {
  NewWindow(true);
  author().variables_action->trigger();
  Open(
      ":start\n_G[string.rep('n', 20 * 2^20)] = 'value'\nbtnl('next', 'Next')\n"
      "error(string.rep('e', 50 * 2^20))\n"
      ":next\npln('moved')\nbtnl('next', 'Next')\nendl\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel().EntryCount() == 1; }, kPatienceMs));
  QTreeWidgetItem* entry = panel().Entry(0);
  const QString message = entry->text(3);
  EXPECT_LE(message.size(), ProblemsPanel::kMaxText + 1);
  EXPECT_TRUE(message.startsWith("eeee") && message.endsWith(QString::fromUtf8("…")))
      << message.left(80).toStdString();
  EXPECT_LT(entry->toolTip(3).size(), 2 * ProblemsPanel::kMaxText);
  VariablesPanel& vars = *author().variables;
  int row = -1;
  for (int r = 0; r < vars.table()->rowCount(); ++r)
    if (vars.table()->item(r, 0)->text().startsWith("nnnn")) row = r;
  ASSERT_GE(row, 0);
  EXPECT_LE(vars.table()->item(row, 0)->text().size(), int(VariablesPanel::kMaxName) + 1);
  EXPECT_TRUE(vars.table()->item(row, 0)->text().endsWith(QString::fromUtf8("…")));
  EXPECT_FALSE(vars.table()->item(row, 1)->flags() & Qt::ItemIsEditable)
      << "a cut name is no key to set";
  QElapsedTimer move;
  move.start();
  Click("next");
  EXPECT_LT(move.elapsed(), 3000) << "a move with the panels refreshed";
  EXPECT_NE(PageText(page()).find("moved"), std::string::npos);
  EXPECT_TRUE(errors_.NoBoxes());
}

// The player quits while the checker works through a quest that takes it
// seconds: the check is given up, and the window goes at once.
TEST_F(AuthorModeTest, QuittingGivesUpARunningCheck) {
  NewWindow(true);
  // Two hundred blocks of 100 KB that do not compile: some seconds of work.
  std::string quest = ":start\npln('start')\nendl\n";
  for (int i = 0; i < 200; ++i) {
    quest += ":l" + std::to_string(i) + "\n";
    for (int k = 0; k < 17000; ++k) quest += "x = 1 ";
    quest += " = \n";
  }
  QSignalSpy checked(&author(), &AuthorMode::checked);
  Open(quest);
  QTest::qWait(300);  // the check is under way
  ASSERT_TRUE(checked.isEmpty()) << "checked before it could be given up";
  QElapsedTimer quit;
  quit.start();
  window_->close();
  window_.reset();
  EXPECT_LT(quit.elapsed(), 1500);
}

}  // namespace
// What a tooltip shows: Qt takes one that looks like markup for markup (and
// reads the pictures it names from disk).
QString ShownTip(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

TEST_F(AuthorModeTest, TheQuestsWordsInTooltipsAreShownAsText) {
  NewWindow(true);
  author().variables_action->trigger();
  Open(":start\n_G['_192<b>key</b>'] = 1\nerror(\"<img src='x.png'><b>bold</b>\")\n");
  ASSERT_EQ(panel().EntryCount(), 1);
  const QString tip = panel().Entry(0)->toolTip(0);
  EXPECT_TRUE(ShownTip(tip).startsWith("<img src='x.png'><b>bold</b>")) << tip.toStdString();
  VariablesPanel& vars = *author().variables;
  const int row = vars.RowOf(QString::fromUtf8("А<b>key</b>"));
  ASSERT_GE(row, 0);
  EXPECT_EQ(ShownTip(vars.table()->item(row, 0)->toolTip()),
            QString::fromUtf8("Ключ: _192<b>key</b>"));
}

}  // namespace pua::testing
