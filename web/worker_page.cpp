/*
 * Turns what the engine does to its page into JSON batches of short ops and hands them to post_.
 * Outside a replay, an op goes to ops_ (the next batch), held_ (a model of the frame's document)
 * and journal_ (what that document can be made from again). Between BeginReplay and EndReplay ops
 * gather in deferred_ instead, and EndReplay plans the shortest way to show them: cutting the
 * frame's document back, or making it afresh. Nothing leaves before Flush.
 */
#include "web/worker_page.h"

#include <nlohmann/json.hpp>

#include "text/cp1251.h"
#include "view/browser/page_ops.h"

namespace pua {

namespace {

// The replace handler turns bytes that are not valid UTF-8 into U+FFFD; the default one would
// throw.
std::string JsonText(std::string_view utf8) {
  return nlohmann::json(std::string(utf8))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The op's enum value is itself the character sent, unescaped, so it must be one that JSON allows
// bare in a string.
std::string Letter(PageOp op) { return std::string("\"") + static_cast<char>(op) + "\""; }

// The reader's part of a replay, shown first, and the pieces the rest comes
// in after it, as the desktop's page has them.
constexpr size_t kShownFirstBytes = 64 << 10;
constexpr size_t kFillChunkBytes = 256 << 10;

}  // namespace

// If the handler cancels, everything stays as it was. Otherwise fresh_ makes the next Flush post a
// batch even with no ops in it.
void WorkerPage::ShowBlankPage() {
  if (RaiseBeforeNavigate("about:blank")) return;
  has_document_ = true;
  closed_ = true;
  output_bytes_ = 0;
  ops_.clear();
  pieces_.clear();
  held_.Reset();
  journal_ = DeferredOps();
  fresh_ = true;
}

void WorkerPage::RequireDocument() const {
  if (!has_document_) throw PageError("The page has no document");
}

// ops_ holds the ops joined by commas without the outer brackets, which Flush adds.
void WorkerPage::Queue(std::string op) {
  if (!ops_.empty()) ops_ += ',';
  ops_ += op;
}

void WorkerPage::Queue(PageOp op, std::string_view utf8) {
  Queue("[" + Letter(op) + "," + JsonText(utf8) + "]");
}

// The limit counts the text's bytes before conversion, plus 5 for the break: "abc" with a break
// counts 8. After a close the count starts from zero. The check comes before any change, so a
// refused write leaves the state alone.
void WorkerPage::WriteHtml(std::string_view text, bool with_break) {
  RequireDocument();
  const size_t bytes = text.size() + (with_break ? 5 : 0);
  const size_t held = closed_ ? 0 : output_bytes_;
  if (bytes > max_page_bytes - held) throw PageError("The page is too large");
  output_bytes_ = held + bytes;
  closed_ = false;
  std::string utf8;
  AppendCp1251AsUtf8(text, utf8);
  if (with_break) utf8 += "<br/>";
  if (deferring_) {
    deferred_.Add(PageOp::kWrite, std::move(utf8));
    return;
  }
  // The first write after a close begins a new document, so the model of the old one is dropped
  // before this text is noted.
  if (journal_.closed) held_.Reset();
  held_.NoteWrite(utf8);
  Queue(PageOp::kWrite, utf8);
  // The text is moved away here, so this stays after the two calls that read it.
  journal_.Add(PageOp::kWrite, std::move(utf8));
}

void WorkerPage::CloseStream() {
  RequireDocument();
  closed_ = true;
  if (deferring_) {
    deferred_.Add(PageOp::kClose, {});
    return;
  }
  journal_.Add(PageOp::kClose, {});
  Queue("[" + Letter(PageOp::kClose) + "]");
}

void WorkerPage::DisableLinks() {
  RequireDocument();
  if (deferring_) {
    deferred_.Add(PageOp::kDisableLinks, {});
    return;
  }
  // Each move starts at a clean place the document is asked to remember,
  // so that a replay can cut the document back to it.
  if (!journal_.closed && held_.CheckpointDue()) {
    // The frame and held_ get the same offset, the length of the text held so far; a later cut
    // back names its place by such an offset.
    Queue("[" + Letter(PageOp::kCheckpoint) + "," + std::to_string(held_.text.size()) + "]");
    held_.NoteCheckpoint(held_.text.size());
  }
  held_.NoteDisable();
  journal_.Add(PageOp::kDisableLinks, {});
  Queue("[" + Letter(PageOp::kDisableLinks) + "]");
}

// Without a document this does nothing, where the other ops throw. The argument is ignored:
// kPictures is sent instead.
void WorkerPage::FixImageSources(std::string_view) {
  if (!has_document_) return;
  if (deferring_) {
    deferred_.Add(PageOp::kFixImages, std::string(kPictures));
    return;
  }
  held_.NoteFix(std::string(kPictures));
  journal_.Add(PageOp::kFixImages, std::string(kPictures));
  Queue(PageOp::kFixImages, kPictures);
}

// Sets the unsent batch and the page's flags aside for CancelReplay. fresh_ keeps its value, since
// EndReplay reads it to choose its way.
void WorkerPage::BeginReplay() {
  before_ = {has_document_, closed_, fresh_, output_bytes_, std::move(ops_), std::move(pieces_)};
  has_document_ = true;
  closed_ = true;
  output_bytes_ = 0;
  ops_.clear();
  pieces_.clear();
  deferring_ = true;
  deferred_ = DeferredOps();
}

// Notes in held_ what each op does to the document as it queues it, so that the next replay
// compares against the true state. The frame gets op.markup, while held_ gets op.text.
void WorkerPage::QueuePlan(ReplayPlan& plan) {
  for (PlannedOp& op : plan.ops) {
    switch (op.kind) {
      case PageOp::kWrite:
      case PageOp::kQuietWrite:
        Queue("[" + Letter(op.kind) + "," + JsonText(op.markup) +
              (op.kind == PageOp::kWrite ? "]" : op.pictures ? ",true]" : ",false]"));
        held_.NoteWrite(op.text);
        break;
      case PageOp::kPutAside:  // stands for the write of what it puts aside
        Queue("[" + Letter(op.kind) + "]");
        held_.NoteWrite(op.text);
        break;
      case PageOp::kFixImages:
        Queue(PageOp::kFixImages, kPictures);
        held_.NoteFix(std::string(kPictures));
        break;
      case PageOp::kCheckpoint:
        Queue("[" + Letter(op.kind) + "," + std::to_string(op.at) + "]");
        held_.NoteCheckpoint(op.at);
        break;
      case PageOp::kDisableLinks:
        Queue("[" + Letter(op.kind) + "]");
        held_.NoteDisable();
        break;
      default:  // Close, ShowLastMove
        Queue("[" + Letter(op.kind) + "]");
        break;
    }
  }
  // The pieces of what was put aside, a batch each; their pictures are
  // asked for by the frame as they come (no folder).
  for (size_t i = 0; i < plan.pieces.size(); ++i) {
    // Each piece is a complete batch with fresh false, because it adds to the document the main
    // batch made. The closing flag is true on the last only: three pieces carry false, false,
    // true.
    pieces_.push_back("{\"fresh\":false,\"ops\":[[" + Letter(PageOp::kPiece) + "," +
                      JsonText(plan.pieces[i]) + ",null," +
                      (i + 1 == plan.pieces.size() ? "true" : "false") + "]]}");
  }
}

void WorkerPage::EndReplay() {
  if (!deferring_) return;
  deferring_ = false;
  std::vector<ReplayOp> ops = std::move(deferred_.ops);
  DeferredOps made;  // what the document will have been made of
  // Copied before the planning below consumes ops.
  for (const ReplayOp& op : ops) made.Add(op.kind, op.text);
  made.closed = deferred_.closed;
  deferred_ = DeferredOps();
  // Cut back where the document shares a clean place with the replay.
  if (!fresh_) {
    // Only the tail after the shared place is planned and sent. held_ is cut back before
    // QueuePlan, whose notes continue from there.
    if (std::optional<CutBackPlan> cut = PlanCutBack(held_, ops, /*scripts_on=*/true)) {
      Queue("[" + Letter(PageOp::kCutBack) + "," + std::to_string(cut->at) + "]");
      held_.NoteCutBack(cut->at);
      ReplayPlan plan = PlanReplay(std::move(cut->tail), cut->at, cut->output,
                                   std::move(cut->scan), kShownFirstBytes, kFillChunkBytes);
      QueuePlan(plan);
      // The journal takes the whole replay, not just the tail, because Rebuild starts from an
      // empty document.
      journal_ = std::move(made);
      return;
    }
  }
  fresh_ = true;
  held_.Reset();
  std::string all;
  for (const ReplayOp& op : ops)
    if (op.kind == PageOp::kWrite) all += op.text;
  ReplayPlan plan = PlanReplay(std::move(ops), 0, all, MarkupScan(), kShownFirstBytes,
                               kFillChunkBytes);
  QueuePlan(plan);
  journal_ = std::move(made);
}

void WorkerPage::Rebuild() {
  ops_.clear();
  pieces_.clear();
  fresh_ = true;
  held_.Reset();
  // A copy, so the journal survives and the page can be rebuilt again.
  std::vector<ReplayOp> ops = journal_.ops;
  std::string all;
  for (const ReplayOp& op : ops)
    if (op.kind == PageOp::kWrite) all += op.text;
  ReplayPlan plan = PlanReplay(std::move(ops), 0, all, MarkupScan(), kShownFirstBytes,
                               kFillChunkBytes);
  QueuePlan(plan);
}

// Drops the gathered ops and puts back the state BeginReplay set aside, with the ops still waiting
// to be posted.
void WorkerPage::CancelReplay() {
  if (!deferring_) return;
  deferring_ = false;
  deferred_ = DeferredOps();
  has_document_ = before_.has_document;
  closed_ = before_.closed;
  fresh_ = before_.fresh;
  output_bytes_ = before_.output_bytes;
  ops_ = std::move(before_.ops);
  pieces_ = std::move(before_.pieces);
}

void WorkerPage::Report(const std::string& target, int seq) {
  // Stored until the next Flush, which sends it after the ops the handler queued. Zero means that
  // no answer is due.
  answer_ = seq;
  RaiseBeforeNavigate(target);
}

void WorkerPage::Flush() {
  if (deferring_) return;
  if (answer_ != 0) {
    Queue("[" + Letter(PageOp::kAnswer) + "," + std::to_string(answer_) + "]");
    answer_ = 0;
  }
  // A fresh document is posted even when empty; otherwise a batch without ops is not sent.
  if (ops_.empty() && !fresh_) return;
  std::string batch = std::string("{\"fresh\":") + (fresh_ ? "true" : "false") + ",\"ops\":[" +
                      ops_ + "]}";
  ops_.clear();
  fresh_ = false;
  post_(batch);
  // The pieces follow the main batch, in order, since they fill in the document it sets up.
  for (const std::string& piece : pieces_) post_(piece);
  pieces_.clear();
}

}  // namespace pua
