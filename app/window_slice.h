// The slice of the main window that its commands and modes use (the saves'
// commands, author mode): the window to place their boxes and docks on, its
// menus and notice line, its session, and its one way to run a command on
// the engine. The window hands it over when it makes them; none of them
// sees more of the window, and none includes it.
//
// Lifetime: every pointer and call lives as long as the window, which
// outlives what it hands the slice to. The GUI thread only.
#ifndef PUA_APP_WINDOW_SLICE_H_
#define PUA_APP_WINDOW_SLICE_H_

#include <functional>

QT_BEGIN_NAMESPACE
class QMainWindow;
QT_END_NAMESPACE

namespace pua {

class NoticeLine;
class Session;
class WindowMenus;

struct WindowSlice {
  QMainWindow* window = nullptr;  // parent of boxes and docks
  WindowMenus* menus = nullptr;
  NoticeLine* notice = nullptr;
  // The session; null until the window has made it.
  std::function<Session*()> session;
  // Runs a call that changes the session as an engine call: refused (false)
  // while another runs; what it throws goes to the error report.
  std::function<bool(const std::function<void()>& call)> run_command;
  // Gives the keys back to the page shown, after a dialog: also where no
  // window manager hands the focus back to the window.
  std::function<void()> focus_page;
};

}  // namespace pua

#endif  // PUA_APP_WINDOW_SLICE_H_
