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
//
// Started without a quest (ShowStartPage), the window shows the start page
// until a quest opens; the quest's page then fills the window as without it.
//
// The window's commands and modes (saves, author mode) get the slice of it
// they use (window_slice.h), never the window itself.
// The GUI thread only.
#ifndef PUA_APP_MAIN_WINDOW_H_
#define PUA_APP_MAIN_WINDOW_H_

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>

#include "app/author_mode.h"
#include "app/find_bar.h"
#include "app/menus.h"
#include "app/notice_line.h"
#include "app/recent_quests.h"
#include "app/session_commands.h"
#include "app/start_page.h"
#include "app/view_menu.h"
#include "app/window_slice.h"
#include "engine/quest/quest.h"
#include "engine/session/session.h"
#include "view/browser/browser_page.h"

QT_BEGIN_NAMESPACE
class QAction;
class QFileDialog;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QStackedWidget;
QT_END_NAMESPACE

namespace pua {

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow();
  ~MainWindow() override;

  // Opens `path` as File, Open does with a confirmed name: the dialog keeps
  // it for next time, the current directory moves to its folder, and the
  // quest is opened. Errors go to the error report.
  void OpenQuestFile(const QString& path);

  // The error report (error_report.h) over this window.
  void ReportError(const QString& text);

  // The notice line under the page (notice_line.h).
  void ShowNotice(const QString& text, int timeout_ms = 0) { notice_line_->Show(text, timeout_ms); }
  void HideNotice() { notice_line_->Hide(); }
  QLabel* notice() const { return notice_line_->label(); }

  // The question asked when one block of the quest has run long: a modal
  // box offering to stop the quest's script or to wait. Called from inside
  // the running chunk; returns kStop or kWait, and never throws.
  StopQuestion::Answer AskToStopScript();
  // The same question when the quest's scripts in the page hang the
  // document; stopping ends them and rebuilds the page without them. The
  // box closes by itself, as waiting, once the document answers.
  StopQuestion::Answer AskToStopPage();

  // Parts of the window, then the quest state.
  BrowserPage page;
  QMenuBar* menu_bar;
  QMenu* file_menu;      // "Файл"
  QAction* open_action;  // "Открыть", without a shortcut shown
  QFileDialog* open_dialog;
  QAction* open_shortcut;            // Ctrl+O, a window shortcut of "Открыть"
  std::unique_ptr<Session> session;  // the quest state and its journal; made by PrepareQuestState

  // The blank page, then the quest state: what the window does once made.
  void PrepareQuestState();
  // File, Open: the kept dialog, then the quest it confirms.
  void ChooseQuestToOpen();

  // Where the player's other menus and commands join the bar (see menus.h).
  WindowMenus& menus() { return *menus_; }
  // Runs a command that changes the session (a replay, say) as an engine
  // call: refused (false) while another runs, errors to the error report.
  bool RunCommand(const std::function<void()>& call);
  SessionCommands* session_commands() const { return session_commands_; }
  // What the window's commands and modes see of it.
  WindowSlice Slice();

  // The reader's commands beyond File, Open (owned by their menus).
  RecentQuests* recent = nullptr;  // File, "Недавние"
  ViewMenu* view_menu = nullptr;   // "Вид"
  QAction* find_action = nullptr;  // "Вид", "Найти на странице…": Ctrl+F
  FindBar* find_bar = nullptr;
  // In reader mode, a line under the page when the quest met an error, with
  // "Назад" and "Режим автора"; gone with the next event.
  QFrame* error_line = nullptr;
  QAction* quit = nullptr;            // File, "Выход"
  QAction* about = nullptr;           // "Справка", "О программе"
  AuthorMode* author_mode = nullptr;  // "Автор"; made by PrepareQuestState

  // The start page (start_page.h) in place of the page, until a quest
  // opens; the window shows the page until this is called.
  void ShowStartPage();
  bool ShowingStartPage() const;
  StartPage* start_page() const { return start_page_; }

  // Whether `path` names a file the window takes when dropped on it.
  static bool IsQuestFile(const QString& path);

 protected:
  void showEvent(QShowEvent* event) override;
  // The window's place and size are kept for the next run.
  void closeEvent(QCloseEvent* event) override;
  // A quest file dropped on the window is opened as File, Open would.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // The bar's menus closing (see MenuClosed).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The page's before-navigation event: a move, handled by the session.
  void HandleNavigation(const std::string& url, bool& cancel);
  // Runs one engine call: catches what escapes it for the error report, and
  // sends the page's operations as one batch afterwards.
  void Guarded(const std::function<void()>& call);
  // The question's box; true when the reader chose to stop. Never two at once.
  // With `still_due`, the box closes by itself (as waiting) once that turns
  // false.
  bool AskToStop(const QString& detail, const std::function<bool()>& still_due = {});
  // The page in place of the start page, with the keyboard.
  void ShowQuestPage();
  // The keys to the page shown (the quest's, or the start page's first
  // choice).
  void FocusShownPage();
  // A menu of the bar closed.
  void MenuClosed();
  std::unique_ptr<WindowMenus> menus_;
  QStackedWidget* pages_ = nullptr;  // the page, or the start page
  StartPage* start_page_ = nullptr;
  QLabel* error_text_ = nullptr;
  QString quest_path_;  // of the quest opened last, UTF-8
  NoticeLine* notice_line_ = nullptr;
  SessionCommands* session_commands_ = nullptr;
  bool busy_ = false;
  bool asking_ = false;
  bool sized_ = false;  // the frame was taken into the window's size, or a kept size restored
};

}  // namespace pua

#endif  // PUA_APP_MAIN_WINDOW_H_
