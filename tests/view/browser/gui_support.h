// Helpers of the GUI tests: watching for error boxes, answering the file
// dialog as a person would, and clicking links with the mouse.
#ifndef PUA_TESTS_VIEW_BROWSER_GUI_SUPPORT_H_
#define PUA_TESTS_VIEW_BROWSER_GUI_SUPPORT_H_

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "view/browser/browser_page.h"
#include "view/browser/browser_page_testing.h"
#include "view/browser/page_reading.h"

namespace pua::testing {

// How long a test waits for what the page must do by itself (a move to
// show, a report to come): generous, since a loaded machine of two cores
// can take several seconds over what takes a fraction of one here. A wait
// whose condition holds ends at once.
inline constexpr int kPatienceMs = 30000;

// The object name of the player's question about a quest script that runs
// long; ErrorBoxWatcher leaves that box to SlowScriptAnswerer, which marks
// each it takes with the property kAnsweredProperty.
inline constexpr char kSlowScriptQuestion[] = "SlowScriptQuestion";
inline constexpr char kAnsweredProperty[] = "puaTestAnswered";

// Whether the player's question about a quest script that runs long is open.
inline bool SlowScriptQuestionOpen() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->objectName() == kSlowScriptQuestion) return true;
  }
  return false;
}

// Records and closes (with OK) every message box that appears while it
// lives, as a person reading it would. The question about a quest script
// that runs long it leaves to SlowScriptAnswerer; one that nobody answers
// (a test that expects none, on a machine slow enough to bring it) would
// hold the test in its loop for good: after kPatienceMs it fails the test,
// naming the question, and answers it with waiting.
class ErrorBoxWatcher {
 public:
  struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format;
  };

  ErrorBoxWatcher() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  const std::vector<Box>& boxes() {
    Poll();
    return boxes_;
  }
  // Succeeds when no box appeared; otherwise names each one's text.
  ::testing::AssertionResult NoBoxes() {
    if (boxes().empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    for (const Box& box : boxes_) failure << "error box: " << box.text.toStdString() << "\n";
    return failure;
  }
  bool WaitForBox(int timeout_ms = 10000) {
    return QTest::qWaitFor([this] { return !boxes_.empty(); }, timeout_ms);
  }

 private:
  void Poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box || !box->isVisible() || seen_.contains(box)) continue;
      if (box->objectName() == kSlowScriptQuestion) {
        Unanswered(box);
        continue;
      }
      seen_.push_back(box);
      boxes_.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                        box->textFormat()});
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
    }
  }

  void Unanswered(QMessageBox* box) {
    if (box->property(kAnsweredProperty).toBool()) return;  // SlowScriptAnswerer has it
    if (question_ != box) {
      question_ = box;
      question_clock_.start();
      return;
    }
    if (question_clock_.elapsed() < kPatienceMs) return;
    ADD_FAILURE() << "nobody answered the question \"" << box->text().toStdString() << "\" ("
                  << box->informativeText().toStdString() << ") in " << kPatienceMs
                  << " ms; answered with waiting";
    question_ = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == QString::fromUtf8("Подождать")) button->click();
    }
  }

  QTimer timer_;
  QList<QPointer<QMessageBox>> seen_;
  std::vector<Box> boxes_;
  QPointer<QMessageBox> question_;  // an unanswered question, since question_clock_
  QElapsedTimer question_clock_;
};

// Records and rejects every dialog of any kind (a message box, a file
// dialog) that appears while it lives, for tests of what must open none.
class DialogWatcher {
 public:
  DialogWatcher() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  // Succeeds when no dialog appeared; otherwise names each one.
  ::testing::AssertionResult NoDialogs() {
    Poll();
    if (seen_.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    for (const QString& what : seen_) failure << "dialog: " << what.toStdString() << "\n";
    return failure;
  }

 private:
  void Poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (!dialog || !dialog->isVisible()) continue;
      QString what = QString::fromLatin1(dialog->metaObject()->className()) + " \"" +
                     dialog->windowTitle() + "\"";
      if (auto* box = qobject_cast<QMessageBox*>(dialog)) what += ": " + box->text();
      seen_ << what;
      dialog->reject();
    }
  }

  QTimer timer_;
  QStringList seen_;
};

// Answers the player's question about a quest script that runs long, each
// time it is asked. `stop(n)` is called with the number of the question (1
// for the first) while the box is open, so it may act meanwhile (the box
// runs its own event loop); it returns true to stop the script, false to
// wait.
class SlowScriptAnswerer {
 public:
  struct Question {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QStringList buttons;
  };

  explicit SlowScriptAnswerer(std::function<bool(int)> stop) : stop_(std::move(stop)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  const std::vector<Question>& questions() const { return questions_; }

 private:
  void Poll() {
    if (answering_) return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box || !box->isVisible() || box->objectName() != kSlowScriptQuestion ||
          seen_.contains(box)) {
        continue;
      }
      seen_.push_back(box);
      box->setProperty(kAnsweredProperty, true);
      Question question{box->windowTitle(), box->text(), box->icon(), {}};
      for (QAbstractButton* button : box->buttons()) question.buttons << button->text();
      questions_.push_back(question);
      const QPointer<QMessageBox> open(box);
      answering_ = true;
      const bool stop = stop_(static_cast<int>(questions_.size()));
      answering_ = false;
      if (!open) return;
      const QString choice = QString::fromUtf8(stop ? "Остановить" : "Подождать");
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == choice) button->click();
      }
      return;
    }
  }

  std::function<bool(int)> stop_;
  QTimer timer_;
  bool answering_ = false;
  QList<QPointer<QMessageBox>> seen_;
  std::vector<Question> questions_;
};

// Acts on `dialog` as soon as it is shown (it runs its own modal loop).
inline void WhenShown(QFileDialog* dialog, std::function<void(QFileDialog*)> act) {
  auto* timer = new QTimer(dialog);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, dialog, [dialog, timer, act] {
    if (!dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(dialog);
  });
  timer->start();
}

// Puts `name` into the dialog's file name box, as a person pasting it does,
// and presses Return once the dialog means that name. Typing it key by key
// would race the box's completer; and the dialog, once it has read the folder
// on a thread of its own, selects the name it was told to (the last quest) in
// its list, which then wins over the box. On a slow machine both come in
// mid-name, so the name is put back until it has stayed a while.
inline void TypeNameAndConfirm(QFileDialog* dialog, const QString& name) {
  auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
  auto* list = dialog->findChild<QListView*>("listView");
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(list, nullptr);
  const QString file_name = QFileInfo(name).fileName();
  auto means_name = [&] {
    return edit->text() == name &&
           QFileInfo(dialog->selectedFiles().value(0)).fileName() == file_name;
  };
  dialog->activateWindow();
  edit->setFocus();
  for (int tries = 0; tries < 50 && !means_name(); ++tries) {
    list->clearSelection();
    edit->setText(name);
    QTest::qWait(200);
  }
  ASSERT_TRUE(means_name()) << "box: " << edit->text().toStdString()
                            << ", selected: " << dialog->selectedFiles().join(", ").toStdString();
  QTest::keyClick(edit, Qt::Key_Return);
  if (dialog->isVisible()) {
    ADD_FAILURE() << "the dialog did not take " << name.toStdString();
    dialog->reject();
  }
}

// The JavaScript literal of a UTF-8 string.
inline QString JsString(const std::string& utf8) {
  return QString::fromUtf8(
             QJsonDocument(QJsonArray{QString::fromStdString(utf8)}).toJson(QJsonDocument::Compact))
      .mid(1)
      .chopped(1);
}

// Where on the view the reader sees the live link whose href is `href`
// (UTF-8), scrolled into view when it is not; (-1, -1) when there is none.
inline QPoint LinkPosition(BrowserPage& page, const std::string& href) {
  const QVariantList at =
      Evaluate(page, QString("(() => { const a = pua.liveLinks().find("
                             "a => a.getAttribute('href') === %1);"
                             " if (!a) return null; a.scrollIntoView({block: 'nearest'});"
                             " const r = a.getClientRects()[0];"
                             " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                         .arg(JsString(href)))
          .toList();
  if (at.size() != 2) return {-1, -1};
  return {static_cast<int>(at[0].toDouble()), static_cast<int>(at[1].toDouble())};
}

// Clicks the live link `href` with the mouse, as a reader would; false when
// there is no such link.
inline bool ClickLinkWithMouse(BrowserPage& page, const std::string& href) {
  // The page may still be scrolling or taking the last batch: click only
  // where the link has stood still for a moment, or the click can miss it.
  QPoint at = LinkPosition(page, href);
  for (int tries = 0; tries < 40 && at.x() >= 0; ++tries) {
    QTest::qWait(50);
    const QPoint again = LinkPosition(page, href);
    if (again == at) break;
    at = again;
  }
  if (at.x() < 0) return false;
  QWidget* target = page.view()->focusProxy();
  QTest::mouseMove(target, at);
  QTest::mouseClick(target, Qt::LeftButton, {}, at);
  return true;
}

// Clicks the element of id `id` with the mouse, as a reader would (so that
// the page's scripts may do what needs a reader's gesture); false when there
// is no such element in view.
inline bool ClickElementWithMouse(BrowserPage& page, const QString& id) {
  const QVariantList at =
      Evaluate(page, QString("(() => { const e = document.getElementById(%1);"
                             " if (!e) return null; const r = e.getBoundingClientRect();"
                             " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                         .arg(JsString(id.toStdString())))
          .toList();
  if (at.size() != 2) return false;
  const QPoint point(static_cast<int>(at[0].toDouble()), static_cast<int>(at[1].toDouble()));
  QWidget* target = page.view()->focusProxy();
  QTest::mouseMove(target, point);
  QTest::mouseClick(target, Qt::LeftButton, {}, point);
  return true;
}

// Clicks the live link `href` (UTF-8) from inside the document, as a quest's
// script could: no mouse event, so no window's modality stops it. False
// when there is no such link.
inline bool ClickLinkInDocument(BrowserPage& page, const std::string& href) {
  return Evaluate(page, QString("(() => { const a = pua.liveLinks().find("
                                "a => a.getAttribute('href') === %1);"
                                " if (!a) return false; a.click(); return true; })()")
                            .arg(JsString(href)))
      .toBool();
}

// Runs `script` in the document's own script world, where the quest's
// scripts run, and waits for its value.
inline QVariant RunInPage(BrowserPage& page, const QString& script, int timeout_ms = 10000) {
  auto answer = std::make_shared<std::pair<bool, QVariant>>();
  page.view()->page()->runJavaScript(script, 0, [answer](const QVariant& v) {
    *answer = {true, v};
  });
  (void)QTest::qWaitFor([&] { return answer->first; }, timeout_ms);
  return answer->second;
}

inline std::string PageText(BrowserPage& page) {
  return Evaluate(page, "document.body ? document.body.innerText : ''").toString().toStdString();
}

inline QByteArray ReadFile(const QString& path) {
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  return file.readAll();
}

}  // namespace pua::testing

#endif  // PUA_TESTS_VIEW_BROWSER_GUI_SUPPORT_H_
