// The web player's page on the worker's side: the Page the engine drives in
// the Web Worker, whose document lives in the player's frame on the main
// thread. It keeps no document of its own: each operation becomes one of
// the in-page script's (view/browser/script/, on the wire of
// view/browser/page_ops.def), queued, and a batch of them is posted to the
// main thread at the end of each command (Flush), as the desktop's browser
// page sends one per event-loop turn.
//
// Invariants:
//   - Operations reach the document in the order they were made. A write
//     is [Write, UTF-8 text], CloseStream [Close], DisableLinks
//     [DisableLinks], FixImageSources [FixImages, kPictures]: the frame
//     points each relative picture at the quest's file the picture rule
//     names (text/picture_source.h), which the worker resolves.
//   - A replay (BeginReplay to EndReplay) posts a batch that starts a blank
//     document ("fresh": the frame is made anew), planned as the desktop's
//     page plans one (view/browser/replay_plan.h): its settled output in
//     groups, quiet where its links come inert, the reader's part first,
//     the older output after it in pieces, a batch each. Where the frame's
//     document holds a clean place (a checkpoint, left where each move
//     begins) that the replay's output shares, the document is cut back to
//     it instead and takes only the rest, as the desktop's is; a document
//     that cannot be cut back answers so, and Rebuild then posts it afresh.
//   - The page holds at most max_page_bytes of output between fresh pages;
//     a write past it raises PageError "The page is too large", as the
//     headless page does.
//
// Failures: PageError as above, and "The page has no document" before
// ShowBlankPage. Only the worker's thread calls it.
#ifndef PUA_WEB_WORKER_PAGE_H_
#define PUA_WEB_WORKER_PAGE_H_

#include <functional>
#include <string>
#include <string_view>

#include "engine/page.h"
#include "view/browser/replay_plan.h"

namespace pua {

class WorkerPage : public Page {
 public:
  // The folder FixImageSources hands the frame, standing for the quest's.
  static constexpr std::string_view kPictures = "pua-picture:";

  // Receives each batch: a JSON object {"fresh": bool, "ops": [...]}.
  using Post = std::function<void(const std::string& batch)>;
  explicit WorkerPage(Post post) : post_(std::move(post)) {}

  bool HasDocument() const override { return has_document_; }
  void ShowBlankPage() override;
  void WriteHtml(std::string_view text, bool with_break) override;
  void CloseStream() override;
  void DisableLinks() override;
  void FixImageSources(std::string_view folder) override;
  void BeginReplay() override;
  void EndReplay() override;
  // Nothing of the replay has left the worker: the page is again what it
  // was before BeginReplay, what was queued then included.
  void CancelReplay() override;

  // The frame reports a followed link (as written in its href) or another
  // navigation; the engine's handler runs; report `seq` is answered in the
  // next batch, so that the frame takes clicks again.
  void Report(const std::string& target, int seq);
  // Posts what is queued, if anything (or an answer is due).
  void Flush();
  // The frame could not be cut back as asked: it is made anew from what it
  // should hold (posted by the next Flush).
  void Rebuild();

  size_t max_page_bytes = kMaxPageBytes;

 private:
  void Queue(std::string op);
  void Queue(PageOp op, std::string_view utf8);
  // Queues a replay's plan, and notes what the document will hold.
  void QueuePlan(ReplayPlan& plan);
  void RequireDocument() const;

  Post post_;
  bool has_document_ = false;
  bool closed_ = true;  // the next write starts a fresh page
  size_t output_bytes_ = 0;
  bool fresh_ = false;  // the next batch starts a blank document
  bool deferring_ = false;
  std::string ops_;  // JSON array items, comma-separated
  std::vector<std::string> pieces_;  // batches to post after the next one
  DeferredOps deferred_;             // a replay's operations, UTF-8
  // What the frame's document holds since its fresh page: its output and
  // what is known of it, and the operations that made it (for Rebuild).
  HeldOutput held_;
  DeferredOps journal_;
  // What BeginReplay found, for CancelReplay.
  struct Before {
    bool has_document, closed, fresh;
    size_t output_bytes;
    std::string ops;
    std::vector<std::string> pieces;
  } before_{};
  int answer_ = 0;       // the report to answer, 0: none
};

}  // namespace pua

#endif  // PUA_WEB_WORKER_PAGE_H_
