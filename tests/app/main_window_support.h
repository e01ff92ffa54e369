// The desktop player's window under a display, for the GUI tests that drive
// it: the example quest and its walkthrough, a fresh window a test, opening
// a quest as a person does, clicks with the mouse, keys pressed in the page,
// and the quest's globals read back.
// The settings are cleared before each test (a first run); quest files go
// to a folder of the test's own.
#ifndef PUA_TESTS_APP_MAIN_WINDOW_SUPPORT_H_
#define PUA_TESTS_APP_MAIN_WINDOW_SUPPORT_H_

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
#include "app/main_window.h"
#include "app/session_commands.h"
#include "engine/session/journal.h"
#include "engine/session/session.h"
#include "tests/view/browser/gui_support.h"
#include "text/cp1251.h"
#include "view/headless/headless_page.h"

namespace pua::testing {

inline const QString kExamples = QStringLiteral(PUA_EXAMPLES);
inline const QString kLodge = kExamples + "/lodge.pua";

inline std::vector<std::string> Walkthrough() {
  std::vector<std::string> steps;
  for (const QByteArray& line : ReadFile(kExamples + "/walkthrough.txt").split('\n')) {
    if (!line.trimmed().isEmpty()) steps.push_back(line.trimmed().toStdString());
  }
  return steps;
}

// A quest file named `name` in `folder`, written from UTF-8 text in the
// quest's code page; returns its path.
inline QString WriteQuestIn(const QTemporaryDir& folder, const QString& name,
                            const std::string& utf8) {
  const QString path = folder.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::fromStdString(Utf8ToCp1251(utf8)));
  return path;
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

  // Clicks a link with the mouse and waits for the move to show. The input
  // reaches the document on a channel of its own, so settling alone is too
  // soon, and so is a change of the page's text (on a loaded machine the
  // text can change before the click lands): the document marks the click
  // once its own listener has taken it, and from then on the page is busy
  // until the move is shown.
  void Click(const std::string& href) {
    SCOPED_TRACE(href);
    const std::string before = PageText(page());
    Evaluate(page(),
             "window.puaTestClick ||= () => { window.puaTestClicked = true; };"
             " window.puaTestClicked = false;"
             " removeEventListener('click', window.puaTestClick, true);"
             " addEventListener('click', window.puaTestClick, true)");
    ASSERT_TRUE(ClickLinkWithMouse(page(), href)) << "no live link; page:\n" << before;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Evaluate(page(), "window.puaTestClicked").toBool(); }, kPatienceMs))
        << "the document never took the click";
    EXPECT_TRUE(QTest::qWaitFor([&] { return PageText(page()) != before; }, kPatienceMs));
    Settle();
  }

  // A quest file in a folder of the test's own, written from UTF-8 text in
  // the quest's code page; returns its path.
  QString WriteQuest(const QString& name, const std::string& utf8) {
    return WriteQuestIn(quests_, name, utf8);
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
  void AskSoon() {
    window_->session->quest().host().stop_question.after = std::chrono::milliseconds(300);
  }

  QString start_dir_;
  QTemporaryDir quests_;
  ErrorBoxWatcher errors_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace pua::testing

#endif  // PUA_TESTS_APP_MAIN_WINDOW_SUPPORT_H_
