// The watch over the browser page's renderer, the process that holds its
// document and runs the quest's scripts: the clock of the answers the
// document owes, the cap on the renderer's memory, and the rebuild once the
// renderer has ended.
//
// Invariants:
//   - While the document owes an answer (the page says so: a batch sent, a
//     probe, a load that replaces it), a clock runs from the oldest one
//     owed; once it has run for ask_after (the page's stop question's
//     `after`) the page is told, and again every ask_after while it lasts,
//     never while it is still being told.
//   - A renderer that holds more than memory_limit resident (its
//     /proc/PID/statm, looked at every 100 ms) is ended at once.
//   - Whenever the renderer ends but by the page's own leave, the page is
//     told at once (so that it drops what the ended document owes) and
//     asked to rebuild after: once a load of its own on the way has ended,
//     or a second has passed.
//
// Failures: none of its own; why the renderer ended goes to the page.
// Page's thread only; the callbacks run on it, from the event loop.
#ifndef PUA_VIEW_BROWSER_RENDERER_WATCH_H_
#define PUA_VIEW_BROWSER_RENDERER_WATCH_H_

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>

QT_BEGIN_NAMESPACE
class QTimer;
class QWebEnginePage;
QT_END_NAMESPACE

namespace pua {

class RendererWatch : public QObject {
 public:
  // Why the renderer ended.
  enum class End { kCrashed, kStopped, kTooLarge };

  struct Callbacks {
    // Whether the document owes an answer.
    std::function<bool()> owed;
    // An answer has been owed for ask_after.
    std::function<void()> hung;
    // The renderer ended: the document and what it owed are gone. Returns
    // whether a load of the page's own is on its way (the rebuild waits for
    // its end).
    std::function<bool(End)> ended;
    // Time to rebuild the document.
    std::function<void()> rebuild;
  };

  // By default a quarter of the machine's memory, at least 1 GiB and at
  // most 4 GiB.
  static size_t DefaultMemoryLimit();
  // What the reader is told of a renderer that ended `why` (at
  // `memory_limit`), once the page is rebuilt without the quest's scripts;
  // empty when the reader ended it.
  static QString Why(End why, size_t memory_limit);

  // Watches the renderer of `page`. `ask_after` and `memory_limit` are read
  // as they stand whenever they are needed; they, `page` and the callbacks'
  // objects outlive the watch.
  RendererWatch(QWebEnginePage* page, const std::chrono::milliseconds& ask_after,
                const size_t& memory_limit, Callbacks callbacks, QObject* parent);

  // An answer is newly owed: the clock starts, unless it runs already for
  // an older one.
  void Owe();
  // An answer came: the clock goes on for what is still owed, or stops.
  void Answered();
  // The document was dropped: nothing is owed.
  void Reset();
  // Whether an answer has been owed for ask_after.
  bool Hung() const;
  // Ends the renderer of a document that owes an answer; nothing when it has
  // answered meanwhile.
  void StopScripts();
  // A load of the page's has ended (or been replaced). When the renderer had
  // ended before, the page rebuilds now and the load was none of the
  // document's: returns true.
  bool LoadEnded();
  // Whether the renderer has ended and the page not yet been rebuilt.
  bool RebuildDue() const { return rebuild_due_; }

 private:
  void RestartClock();
  void CheckHung();
  void CheckMemory();
  void OnEnded();
  void Rebuild();

  QWebEnginePage* page_;
  const std::chrono::milliseconds& ask_after_;
  const size_t& memory_limit_;
  Callbacks callbacks_;
  QTimer* hang_timer_;
  QTimer* memory_timer_;
  QElapsedTimer unanswered_;  // since the oldest answer owed, roughly
  qint64 ask_at_ = 0;         // when, on that clock, the page is told
  bool telling_ = false;      // callbacks_.hung runs
  bool stopping_ = false;     // StopScripts ended the renderer
  bool too_large_ = false;    // the renderer was ended for its memory
  bool rebuild_due_ = false;  // the renderer ended; the page waits to rebuild
  int ends_ = 0;              // renderers ended so far
};

}  // namespace pua

#endif  // PUA_VIEW_BROWSER_RENDERER_WATCH_H_
