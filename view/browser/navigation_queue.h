// The navigations the browser page reports to the engine's handler, in the
// order they were made: a followed link with its target as written, any
// other navigation with its address (kBase standing for "about:blank").
//
// Invariants: one navigation reaches the handler per event-loop turn, so
// the window paints between moves; a handler that runs an event loop of its
// own (a message box) gets no second navigation inside it, which waits for
// the first to end. While held, navigations wait, in order, and go on once
// released.
//
// Failures: a report whose address does not convert is dropped and its
// failure passed on; nothing is thrown. Page's thread only; the callbacks
// run from the event loop.
#ifndef PUA_VIEW_BROWSER_NAVIGATION_QUEUE_H_
#define PUA_VIEW_BROWSER_NAVIGATION_QUEUE_H_

#include <QObject>
#include <QString>
#include <QUrl>
#include <deque>
#include <functional>
#include <string>

namespace pua {

class NavigationQueue : public QObject {
 public:
  struct Navigation {
    std::string target;  // Windows-1251, as the handler gets it
    bool loads = false;  // whether the blank page loads when the handler does not cancel
    int answer = 0;      // the document's report number, 0 when not its own
    int document = 0;    // the document that reported it
  };

  struct Callbacks {
    // Gets each navigation in turn.
    std::function<void(Navigation)> handle;
    // After each navigation handled, once the next is scheduled.
    std::function<void()> handled;
    // A report that could not be made.
    std::function<void(const QString& message)> failed;
  };

  explicit NavigationQueue(Callbacks callbacks, QObject* parent);

  // Maps an address the browser reports back to the target the engine sees:
  // kBase itself is "about:blank", kBase + rest is rest percent-decoded;
  // anything else as it stands. UTF-8 in, Windows-1251 out.
  static std::string TargetOfAddress(const QString& address);

  void Push(Navigation navigation);
  // A navigation to `url`, reported by the browser; the blank page loads
  // when the handler lets it through and `load` holds.
  void PushAddress(const QUrl& url, bool load);
  // A report of the in-page script of `document`: a link's target as
  // written (`written`) or a resolved address, numbered `answer`.
  void PushReport(bool written, const QString& text, int answer, int document);

  void Hold(bool hold);
  bool held() const { return held_; }
  // Drops the navigations still waiting.
  void Clear() { navigations_.clear(); }
  bool empty() const { return navigations_.empty(); }
  // Whether a navigation waits or is being handled.
  bool Busy() const { return !navigations_.empty() || dispatching_; }

 private:
  void Schedule();
  void Dispatch();

  Callbacks callbacks_;
  std::deque<Navigation> navigations_;
  bool scheduled_ = false;
  bool dispatching_ = false;
  bool held_ = false;
};

}  // namespace pua

#endif  // PUA_VIEW_BROWSER_NAVIGATION_QUEUE_H_
