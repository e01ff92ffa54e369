// The browser page's operations on their way to its document, and back:
// queued, sent as batches to the in-page script (pua.run), answered; the
// pieces of a run of output put aside, sent after; probes; and the journal
// of what the document took (document_ops.h).
//
// Invariants:
//   - Operations reach the document in the order they were queued, as one
//     batch per Send (a rebuilt document's replay in batches of about
//     kReplayBatch characters), never one round trip per operation. What is
//     left of a run put aside goes before anything else that is sent, so
//     that it meets the whole document; on its own, it goes a piece a batch,
//     each once the last batch is answered.
//   - Each move (a DisableLinks after output) starts at a clean place the
//     document is asked to remember, so that a replay can cut it back there.
//   - Every batch sent is journaled as it goes; answers of a document that
//     was dropped (Forget) are not taken.
//
// Failures: none of its own; the document's answers go to the page as they
// come. Page's thread only; the callbacks run from the event loop.
#ifndef PUA_VIEW_BROWSER_DOCUMENT_QUEUE_H_
#define PUA_VIEW_BROWSER_DOCUMENT_QUEUE_H_

#include <QObject>
#include <QVariant>
#include <deque>
#include <functional>
#include <vector>

#include "view/browser/document_ops.h"
#include "view/browser/replay_plan.h"

QT_BEGIN_NAMESPACE
class QWebEnginePage;
QT_END_NAMESPACE

namespace pua {

class DocumentQueue : public QObject {
 public:
  struct Callbacks {
    // A send is due: queued operations wait (the page sends them when it
    // has a document to send them to).
    std::function<void()> flush;
    // A batch or a probe went: an answer is owed.
    std::function<void()> sent;
    // A batch came back with `result`; `last`: none is left in flight.
    std::function<void(const QVariant& result, bool last)> answered;
    // A probe came back.
    std::function<void()> probed;
  };

  // Sends to the in-page script of `page`, which runs in `world`. `page`
  // outlives the queue.
  DocumentQueue(QWebEnginePage* page, unsigned world, Callbacks callbacks, QObject* parent);

  // Queues `op`; a send is due on the next turn of the event loop.
  void Push(DocumentOp op);
  // Queues a replay's plan; what it put aside is sent after it.
  void PushPlan(ReplayPlan& plan);
  // Queues what is left of a run put aside, ahead of what comes next.
  void PushFill();
  // What is queued, taken.
  std::vector<DocumentOp> TakeQueued();
  // What TakeQueued took, queued again in place of anything queued since;
  // a send is due.
  void PutBack(std::vector<DocumentOp> ops);
  // The journal and what is queued, taken: what a rebuilt document replays.
  std::vector<DocumentOp> TakeAll();
  // Replaces what is queued and what is left to fill in.
  void Replace(std::vector<DocumentOp> ops, std::deque<DocumentOp> fill = {});
  // Whether a write in the queue starts a fresh page; then what is queued
  // before it, which belongs to the page it replaces, is dropped.
  bool DropBeforeFreshPage();
  // Sends what is queued.
  void Send();
  // Asks the document for an answer, unless it is asked already.
  void Probe();
  // The document is gone: nothing it owes is waited for, its answers are
  // dropped, what was put aside goes with it.
  void Forget();

  bool empty() const { return ops_.empty(); }
  // Which document the queue sends to; Forget moves it on.
  int document() const { return document_; }
  // Whether the document owes an answer: a batch or a probe.
  bool Owed() const { return batches_in_flight_ > 0 || probing_; }
  // Whether anything is queued or owed but pieces of a run put aside.
  bool Busy() const { return !ops_.empty() || batches_in_flight_ > pieces_in_flight_ || probing_; }
  PageJournal& journal() { return journal_; }

 private:
  void SendFill();

  QWebEnginePage* page_;
  unsigned world_;
  Callbacks callbacks_;
  std::vector<DocumentOp> ops_;
  // The pieces of a replay's output put aside, still to be sent, a batch
  // each.
  std::deque<DocumentOp> fill_;
  PageJournal journal_;
  bool flush_scheduled_ = false;
  int batches_in_flight_ = 0;
  int pieces_in_flight_ = 0;  // of those, pieces of fill_
  bool probing_ = false;      // a probe has not been answered
  int document_ = 0;
};

}  // namespace pua

#endif  // PUA_VIEW_BROWSER_DOCUMENT_QUEUE_H_
