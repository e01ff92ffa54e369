// The replay planner of the browser page: plain code over plain data that
// decides how a replay reaches the document. It owns no document and sends
// nothing; the page (browser_page.h) encodes what it plans and sends it.
//
//   - What the document holds since its fresh page (HeldOutput): its output,
//     the scan of it, the clean places the document was asked to remember
//     (checkpoints), where links were last made inert and pictures pointed
//     at a folder.
//   - A replay's operations as they come (DeferredOps), merged.
//   - PlanCutBack: whether the document can be cut back to a checkpoint the
//     replay's output shares, and what it then takes.
//   - PlanReplay: the operations that make the replay's page, with groups of
//     the page's put in, quiet writes where nothing in them is to be looked at
//     later, checkpoints, the reader's place, and a run of settled output put
//     aside and cut into pieces, to be filled in after the reader's part.
//
// Invariant: whatever is planned makes, once applied, the document that
// applying the replay's operations one by one makes; the output the planned
// writes stand for is the replay's output, in order. A place is cut back to,
// grouped at or put aside at only where the markup scan (markup_scan.h)
// finds the parser clean.
//
// Nothing here fails; any thread may plan with its own data.
#ifndef PUA_VIEW_BROWSER_REPLAY_PLAN_H_
#define PUA_VIEW_BROWSER_REPLAY_PLAN_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view/browser/markup_scan.h"
#include "view/browser/page_ops.h"

namespace pua {

// A rebuilt document is replayed in batches of about this many characters,
// so that no one script the browser is handed grows with the page; a
// replay's merged writes stay within half of one.
inline constexpr size_t kReplayBatch = 1 << 20;

// One operation of a replay: kWrite (`text` the output), kClose,
// kDisableLinks, kFixImages (`text` the folder) or kCheckpoint (`at` its
// place in the output).
struct ReplayOp {
  PageOp kind;
  std::string text;
  size_t at = 0;
  bool operator==(const ReplayOp&) const = default;
};

// The operations of a replay since its last fresh page, as they come:
// consecutive writes merged, a DisableLinks or a FixImageSources of the
// same folder again with nothing written since dropped.
struct DeferredOps {
  std::vector<ReplayOp> ops;
  bool closed = true;  // the next write starts a fresh page
  void Add(PageOp kind, std::string text);
};

// The output a document holds since its fresh page and what is known of it.
struct HeldOutput {
  std::string text;
  MarkupScan scan;
  std::vector<size_t> checkpoints;  // ascending
  size_t last_disable = 0;          // 0: none
  bool disabled = false;
  size_t last_fix = 0;
  bool fixed = false;
  std::string fix_folder;
  bool folders_differ = false;

  void Reset() { *this = HeldOutput(); }
  void NoteWrite(std::string_view output) { text += output; }
  void NoteDisable();
  void NoteFix(const std::string& folder);
  void NoteCheckpoint(size_t at) { checkpoints.push_back(at); }
  // The document was cut back to the checkpoint at `at`: what was written
  // after it is gone, and every link before it is inert.
  void NoteCutBack(size_t at);
  // Whether the end of the output is a clean place not yet remembered,
  // where a move that starts should leave a checkpoint.
  bool CheckpointDue();
};

// A replay as an edit of the document: the place it is cut back to, the
// replay's whole output, the scan of it from the place, and the operations
// that follow the place.
struct CutBackPlan {
  size_t at = 0;
  std::string output;
  MarkupScan scan;
  std::vector<ReplayOp> tail;
};

// Whether the document that holds `held` can take the replay `ops` by being
// cut back: where it holds a clean place the replay's output shares, at or
// before the replay's last DisableLinks (which the cut does there), with
// every picture before it pointed at the folder the replay points it at.
// A document that runs the quest's scripts (`scripts_on`) would run those
// of the new output, which a rebuilt one does not: it is cut back only when
// the whole replay's output is markup the scan follows.
std::optional<CutBackPlan> PlanCutBack(HeldOutput& held, const std::vector<ReplayOp>& ops,
                                       bool scripts_on);

// One operation planned: kWrite and kQuietWrite (`markup` what the document
// is sent, `text` the output it stands for, `pictures` whether a quiet
// write holds any), kClose, kDisableLinks, kFixImages (`text` the folder),
// kCheckpoint (`at`), kShowLastMove, kPutAside (`text` the output put
// aside, `pictures` whether it holds any).
struct PlannedOp {
  PageOp kind;
  std::string markup;
  std::string text;
  size_t at = 0;
  bool pictures = false;
};

struct ReplayPlan {
  std::vector<PlannedOp> ops;
  // What was put aside at the kPutAside operation, in pieces of about
  // fill_chunk_bytes, each ending where a group ends, links gone; empty
  // when nothing was. As one quiet write, the pieces joined stand for it.
  std::vector<std::string> pieces;
  // The folder the pictures put aside are pointed at once they are in,
  // when it holds any.
  std::optional<std::string> aside_folder;
};

// Plans the replay `ops` of the output from `from` on (`all`: the replay's
// whole output; `scan`, its scan as far as `from`). A run of settled
// output that ends before the last shown_first_bytes of `all` (the groups
// its writes bring and what lies between them, markup the scan follows;
// with pictures only when the replay points them all at one folder, after
// them) is put aside.
ReplayPlan PlanReplay(std::vector<ReplayOp> ops, size_t from, std::string_view all, MarkupScan scan,
                      size_t shown_first_bytes, size_t fill_chunk_bytes);

}  // namespace pua

#endif  // PUA_VIEW_BROWSER_REPLAY_PLAN_H_
