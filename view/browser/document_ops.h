// The browser page's operations as its document takes them, and the
// journal of those a document took: what a rebuilt document replays.
//
// A DocumentOp is one JSON array of the wire (page_ops.def) with what the
// page keeps of it to know what the document holds. The journal keeps the
// operations sent since the document last started a fresh page, as the
// document treats them (a write after a close starts a fresh page; a cut
// back drops what was written after its place), and what they wrote
// (HeldOutput, for the replay planner).
//
// Invariant: replaying the journal's operations, in order, in a blank
// document makes the document that took them (but for the reader's place
// and what is still being filled in of a run put aside: the journal keeps
// that run as the write it stands for).
//
// Failures: none; text that is not Windows-1251 cannot reach here (the page
// takes the engine's text as it is). Used on the page's thread only.
#ifndef PUA_VIEW_BROWSER_DOCUMENT_OPS_H_
#define PUA_VIEW_BROWSER_DOCUMENT_OPS_H_

#include <QString>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "view/browser/page_ops.h"
#include "view/browser/replay_plan.h"

namespace pua {

struct DocumentOp {
  DocumentOp(PageOp k = PageOp::kClose, QString j = {}, std::string t = {}, size_t a = 0)
      : kind(k), json(std::move(j)), text(std::move(t)), at(a) {}
  PageOp kind;
  QString json;
  std::string text;  // the output of a write (Windows-1251, break included), a folder
  size_t at = 0;     // the place (in the output since the fresh page) of a checkpoint or a cut;
                     // in the journal, the length of a write's text (see PageJournal)
  // When not empty, what the journal keeps instead of json (a quiet write
  // of what a placeholder stands for).
  QString journal_json;
};

// The operations, by kind. `html` and `folder` are Windows-1251.
DocumentOp WriteOp(std::string html);
DocumentOp FixOp(std::string folder);
// An operation that carries nothing: kClose, kDisableLinks, kPutAside,
// kShowLastMove.
DocumentOp BareOp(PageOp kind);
// kCheckpoint or kCutBack at `at`.
DocumentOp PlaceOp(PageOp kind, size_t at);
DocumentOp AnswerOp(int report);
// A replay's plan as operations, and the pieces of what it put aside, a
// batch each.
std::vector<DocumentOp> PlanOps(ReplayPlan& plan, std::deque<DocumentOp>& pieces);

// The address FixImageSources points relative sources at for `folder`
// (Windows-1251): BrowserPage::kFiles + the folder's path, percent-encoded.
QString FolderAddress(std::string_view folder);

class PageJournal {
 public:
  // Keeps `op`, as the document took it. Answers, the reader's place and
  // pieces of a run put aside are not kept. A write's text is kept once, in
  // held(); writes that follow each other may be kept as one.
  void Keep(DocumentOp op);
  // The operations kept, taken; the journal is then as Clear leaves it.
  std::vector<DocumentOp> Take();
  // A new document: nothing written, the next write starts a fresh page.
  void Clear();
  // Whether the next write starts a fresh page.
  bool closed() const { return closed_; }
  HeldOutput& held() { return held_; }

 private:
  std::vector<DocumentOp> ops_;
  bool closed_ = true;
  HeldOutput held_;
};

}  // namespace pua

#endif  // PUA_VIEW_BROWSER_DOCUMENT_OPS_H_
