// The main window of the desktop player: the browser page filling the client
// area, the File menu with its one command, the file dialog, and the quest
// state, which the window owns for its whole life.
//
// Invariant: no C++ exception leaves an entry point of the window (its
// creation, the menu command, the page's navigation event, the command-line
// quest); each is caught there and shown by the error report, and the
// application goes on with the next event. While one engine call runs, no
// other may start: the menu command is ignored and the page holds further
// navigations until it ends. That holds also while the quest's script is
// asked about (a block running long), whose box runs its own event loop
// inside the running chunk.
#ifndef PUA_APP_MAIN_WINDOW_H_
#define PUA_APP_MAIN_WINDOW_H_

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>

#include "app/author_mode.h"
#include "app/menus.h"
#include "app/recent_quests.h"
#include "app/session_commands.h"
#include "app/view_menu.h"
#include "engine/quest/quest_flow.h"
#include "engine/session/session.h"
#include "view/browser/browser_page.h"

QT_BEGIN_NAMESPACE
class QAction;
class QFileDialog;
class QLabel;
class QTimer;
class QMenu;
class QMenuBar;
QT_END_NAMESPACE

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  TForm1();
  ~TForm1() override;

  // Opens `path` as File, Open does with a confirmed name: the dialog keeps
  // it for next time, the current directory moves to its folder, and the
  // quest is opened. Errors go to the error report.
  void OpenQuestFile(const QString& path);

  // The error report: a modal box titled with the executable's name, with a
  // stop icon and an OK button. A full stop is added when the text's last
  // character sorts after ".".
  void ReportError(const QString& text);
  static QString ReportText(const QString& text);
  static QString ReportTitle();

  // The notice line under the page: something the reader should know that
  // needs no answer (the autosave failing). Shown until the next notice or
  // HideNotice, or for `timeout_ms` when that is positive; screen readers
  // are told at once. Without a notice the line is gone and the page fills
  // the window.
  void ShowNotice(const QString& text, int timeout_ms = 0);
  void HideNotice();
  QLabel* notice() const { return notice_; }

  // The question asked when one block of the quest has run long: a modal
  // box offering to stop the quest's script or to wait. Called from inside
  // the running chunk; returns kStop or kWait, and never throws.
  pua::ScriptHost::SlowVerdict AskToStopScript();
  // The same question when the quest's scripts in the page hang the
  // document; stopping ends them and rebuilds the page without them.
  void AskToStopPage();

  // Parts of the form, then the quest state.
  pua::BrowserPage WebBrowser1;
  QMenuBar* MainMenu1;
  QMenu* N1;
  QAction* N2;
  QFileDialog* OpenDialog1;
  std::unique_ptr<pua::Session> session;  // the quest state and its journal; made by FormCreate

  void FormCreate();
  void N2Click();

  // Where the player's other menus and commands join the bar (see menus.h).
  pua::WindowMenus& menus() { return *menus_; }
  // Runs a command that changes the session (a replay, say) as an engine
  // call: refused (false) while another runs, errors to the error report.
  bool RunCommand(const std::function<void()>& call);
  pua::SessionCommands* session_commands() const { return session_commands_; }

  // The reader's commands beyond File, Open (owned by their menus).
  pua::RecentQuests* recent = nullptr;     // File, "Недавние"
  pua::ViewMenu* view_menu = nullptr;      // "Вид"
  QAction* quit = nullptr;                 // File, "Выход"
  QAction* about = nullptr;                // "Справка", "О программе"
  pua::AuthorMode* author_mode = nullptr;  // "Автор"; made by FormCreate

  // Whether `path` names a file the window takes when dropped on it.
  static bool IsQuestFile(const QString& path);

 protected:
  void showEvent(QShowEvent* event) override;
  // The window's place and size are kept for the next run.
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // A quest file dropped on the window is opened as File, Open would.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void WebBrowser1BeforeNavigate2(const std::string& url, bool& cancel);
  // Runs one engine call: catches what escapes it for the error report, and
  // sends the page's operations as one batch afterwards.
  void Guarded(const std::function<void()>& call);
  // The question's box; true when the reader chose to stop. Never two at once.
  bool AskToStop(const QString& detail);
  std::unique_ptr<pua::WindowMenus> menus_;
  QLabel* notice_ = nullptr;
  QTimer* notice_timer_ = nullptr;
  // The notice as high as its lines at the window's width (the status bar
  // does not ask a wrapped label for it).
  void FitNotice();
  pua::SessionCommands* session_commands_ = nullptr;
  bool busy_ = false;
  bool asking_ = false;
  bool sized_ = false;  // the frame was taken into the window's size, or a kept size restored
};

// The one main window, for the life of the application.
extern TForm1* Form1;

#endif  // PUA_APP_MAIN_WINDOW_H_
