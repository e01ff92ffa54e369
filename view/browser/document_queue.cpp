/*
 * Carries operations to the in-page script and tracks what the document still owes. Push collects
 * them and posts one flush; Send joins them into scripts and journals each as it goes. When the
 * last answer is in, SendFill feeds one piece of fill_ through the same path. Each script carries
 * the document number it was sent under, so an answer that arrives after Forget changes nothing.
 */
#include "view/browser/document_queue.h"

#include <QPointer>
#include <QWebEnginePage>
#include <algorithm>
#include <iterator>
#include <utility>

namespace pua {

DocumentQueue::DocumentQueue(QWebEnginePage* page, unsigned world, Callbacks callbacks,
                             QObject* parent)
    : QObject(parent), page_(page), world_(world), callbacks_(std::move(callbacks)) {}

void DocumentQueue::Push(DocumentOp op) {
  ops_.push_back(std::move(op));
  if (!flush_scheduled_) {
    flush_scheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Reset before the callback, so that a Push made during the flush schedules another.
          flush_scheduled_ = false;
          callbacks_.flush();
        },
        Qt::QueuedConnection);
  }
}

// Going through Push schedules the flush; an empty `ops` just empties the queue.
void DocumentQueue::PutBack(std::vector<DocumentOp> ops) {
  ops_.clear();
  for (DocumentOp& op : ops) Push(std::move(op));
}

void DocumentQueue::PushPlan(ReplayPlan& plan) {
  std::deque<DocumentOp> pieces;
  for (DocumentOp& op : PlanOps(plan, pieces)) Push(std::move(op));
  // Pieces left from an earlier plan are dropped here.
  fill_ = std::move(pieces);
}

void DocumentQueue::PushFill() {
  for (DocumentOp& piece : fill_) Push(std::move(piece));
  fill_.clear();
}

std::vector<DocumentOp> DocumentQueue::TakeQueued() { return std::exchange(ops_, {}); }

// Journaled operations come first, as the document took them before those still queued. fill_ is
// left alone: once its placeholder is journaled, the journal holds that run as one whole write.
std::vector<DocumentOp> DocumentQueue::TakeAll() {
  std::vector<DocumentOp> all = journal_.Take();
  for (DocumentOp& op : ops_) all.push_back(std::move(op));
  ops_.clear();
  return all;
}

void DocumentQueue::Replace(std::vector<DocumentOp> ops, std::deque<DocumentOp> fill) {
  ops_ = std::move(ops);
  fill_ = std::move(fill);
}

bool DocumentQueue::DropBeforeFreshPage() {
  // Starts from what the document has already taken. With an open page and write, close, write
  // queued, the first two are dropped and the last write stays.
  bool closed = journal_.closed();
  for (size_t i = 0; i < ops_.size(); ++i) {
    const PageOp kind = ops_[i].kind;
    const bool write = kind == PageOp::kWrite || kind == PageOp::kQuietWrite;
    if (write && closed) {
      ops_.erase(ops_.begin(), ops_.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
    if (write) closed = false;
    if (kind == PageOp::kClose) closed = true;
  }
  return false;
}

void DocumentQueue::Send() {
  // What is left of a run put aside goes before anything else (see the
  // pieces of the in-page script), unless what is queued is the next piece
  // or a new run's placeholder.
  auto is = [](PageOp kind) { return [kind](const DocumentOp& op) { return op.kind == kind; }; };
  if (!fill_.empty() && !(ops_.size() == 1 && ops_[0].kind == PageOp::kPiece) &&
      std::none_of(ops_.begin(), ops_.end(), is(PageOp::kPutAside))) {
    ops_.insert(ops_.begin(), std::make_move_iterator(fill_.begin()),
                std::make_move_iterator(fill_.end()));
    fill_.clear();
  }
  // One batch, unless a rebuilt document replays more than kReplayBatch.
  size_t from = 0;
  while (from < ops_.size()) {
    size_t to = from;
    qsizetype size = 0;
    // The first operation is taken whatever its size; otherwise one longer than kReplayBatch would
    // keep the loop from advancing.
    while (to < ops_.size() &&
           (to == from || size + ops_[to].json.size() <= static_cast<qsizetype>(kReplayBatch)))
      size += ops_[to++].json.size();
    // A batch that mixes pieces with other operations counts as ordinary work, so Busy reports it.
    const bool piece = std::all_of(ops_.begin() + from, ops_.begin() + to, is(PageOp::kPiece));
    QString script = "pua.run([";
    script.reserve(size + (to - from) + 64);
    bool first = true;
    auto add = [&](const QString& json) {
      if (!first) script += ',';
      first = false;
      script += json;
    };
    for (size_t i = from; i < to; ++i) {
      // Each move starts at a clean place the document is asked to
      // remember, so that a replay can cut the document back to it.
      if (ops_[i].kind == PageOp::kDisableLinks && !journal_.closed() &&
          journal_.held().CheckpointDue()) {
        // The place is the length of the output journaled so far. This works because Keep runs for
        // each operation in turn, so earlier writes of this same batch are already counted.
        DocumentOp mark = PlaceOp(PageOp::kCheckpoint, journal_.held().text.size());
        add(mark.json);
        journal_.Keep(std::move(mark));
      }
      add(ops_[i].json);
      journal_.Keep(std::move(ops_[i]));
    }
    script += "])";
    from = to;
    ++batches_in_flight_;
    if (piece) ++pieces_in_flight_;
    callbacks_.sent();
    QPointer<DocumentQueue> self(this);
    page_->runJavaScript(
        script, world_, [self, document = document_, piece](const QVariant& result) {
          if (!self || document != self->document_) return;  // a dropped document's
          if (piece) --self->pieces_in_flight_;
          const bool last = --self->batches_in_flight_ == 0;
          // The next piece of a run put aside, once the browser has had a turn.
          if (last && !self->fill_.empty())
            QMetaObject::invokeMethod(self, &DocumentQueue::SendFill, Qt::QueuedConnection);
          self->callbacks_.answered(result, last);
        });
  }
  ops_.clear();
}

void DocumentQueue::SendFill() {
  // Things may have changed since this call was posted. If operations are queued, their own Send
  // puts the remaining pieces in front, unless a new placeholder is among them.
  if (fill_.empty() || batches_in_flight_ > 0 || !ops_.empty()) return;
  // A single piece in the queue is the case Send recognises, so it does not pull in the rest of
  // fill_.
  ops_.push_back(std::move(fill_.front()));
  fill_.pop_front();
  callbacks_.flush();
}

void DocumentQueue::Probe() {
  if (probing_) return;
  probing_ = true;
  callbacks_.sent();
  QPointer<DocumentQueue> self(this);
  // The value is ignored; that the script came back at all is the answer.
  page_->runJavaScript("0", world_, [self, document = document_](const QVariant&) {
    if (!self || document != self->document_) return;
    self->probing_ = false;
    self->callbacks_.probed();
  });
}

// Raising document_ turns away late answers, which therefore no longer lower the counters; they
// are zeroed here instead. ops_ and the journal stay, so TakeAll can still collect them for a
// rebuilt document.
void DocumentQueue::Forget() {
  ++document_;
  batches_in_flight_ = 0;
  pieces_in_flight_ = 0;
  probing_ = false;
  fill_.clear();
}

}  // namespace pua
