// The browser page's control, the widget the window places, and the
// reader's input to it.
//
// Invariants: nothing of the browser's own (Back, Forward, Reload, by
// menu, key or mouse button) can replace the document: its context menu
// offers only what cannot lose the game (copying, selecting, editing in a
// field), and those keys and buttons never reach the browser. Ctrl with the
// mouse wheel over the control zooms in the reading settings' steps. Every
// key or mouse press anywhere in the application is reported (the page
// asks its document for an answer then).
//
// Failures: none. GUI thread only.
#ifndef PUA_VIEW_BROWSER_PAGE_VIEW_H_
#define PUA_VIEW_BROWSER_PAGE_VIEW_H_

#include <QPointer>
#include <QWebEngineView>
#include <functional>

#include "view/browser/page_reading.h"

namespace pua {

class PageView : public QWebEngineView {
 public:
  // `reading` may go before the control; `pressed` runs on every key or
  // mouse press in the application while the control lives.
  PageView(PageReading* reading, std::function<void()> pressed);
  ~PageView() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QPointer<PageReading> reading_;
  std::function<void()> pressed_;
  int wheel_ = 0;  // Ctrl+wheel turned, less the steps it zoomed
};

}  // namespace pua

#endif  // PUA_VIEW_BROWSER_PAGE_VIEW_H_
