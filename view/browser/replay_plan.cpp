#include "view/browser/replay_plan.h"

#include <algorithm>
#include <map>
#include <utility>

namespace pua {

void DeferredOps::Add(PageOp kind, std::string text) {
  switch (kind) {
    case PageOp::kWrite:
      if (closed) ops.clear();  // a fresh page
      closed = false;
      if (!ops.empty() && ops.back().kind == PageOp::kWrite) {
        ops.back().text += text;
        return;
      }
      break;
    case PageOp::kClose:
      closed = true;
      break;
    case PageOp::kDisableLinks:
    case PageOp::kFixImages:
      // Again with nothing written since: nothing to do.
      for (auto it = ops.rbegin(); it != ops.rend() && it->kind != PageOp::kWrite; ++it) {
        if (it->kind == kind && it->text == text) return;
      }
      break;
    default:
      break;
  }
  ops.push_back({kind, std::move(text)});
}

void HeldOutput::NoteDisable() {
  disabled = true;
  last_disable = text.size();
}

void HeldOutput::NoteFix(const std::string& folder) {
  if (fixed && folder != fix_folder) folders_differ = true;
  fixed = true;
  last_fix = text.size();
  fix_folder = folder;
}

void HeldOutput::NoteCutBack(size_t at) {
  text.resize(std::min(text.size(), at));
  while (!checkpoints.empty() && checkpoints.back() > at) checkpoints.pop_back();
  // The place is clean: the scan starts there afresh.
  std::vector<size_t> images = std::move(scan.image_ends);
  while (!images.empty() && images.back() > at) images.pop_back();
  scan = MarkupScan::CleanAt(text.size());
  scan.image_ends = std::move(images);
  NoteDisable();
  if (last_fix > at) last_fix = at;
}

bool HeldOutput::CheckpointDue() {
  return !text.empty() && (checkpoints.empty() || checkpoints.back() < text.size()) &&
         scan.CleanAtEnd(text);
}

std::optional<CutBackPlan> PlanCutBack(HeldOutput& held, const std::vector<ReplayOp>& ops,
                                       bool scripts_on) {
  // Only a document whose parser stands at a clean place (the cut cannot
  // move it).
  if (held.checkpoints.empty() || !held.scan.CleanAtEnd(held.text)) return std::nullopt;
  // The replay's output, and where it last made links inert and pointed
  // pictures at a folder.
  HeldOutput wanted;
  for (const ReplayOp& op : ops) {
    if (op.kind == PageOp::kWrite) wanted.NoteWrite(op.text);
    if (op.kind == PageOp::kDisableLinks) wanted.NoteDisable();
    if (op.kind == PageOp::kFixImages) wanted.NoteFix(op.text);
  }
  if (!wanted.disabled || wanted.last_disable == 0) return std::nullopt;
  // The place: a checkpoint both outputs share text up to, at or before the
  // replay's last DisableLinks, which the cut does there (it makes every link
  // before the place inert, as that DisableLinks would).
  const size_t shared = static_cast<size_t>(
      std::mismatch(held.text.begin(),
                    held.text.begin() + std::min(held.text.size(), wanted.text.size()),
                    wanted.text.begin())
          .first -
      held.text.begin());
  const size_t limit = std::min(shared, wanted.last_disable);
  auto mark = std::upper_bound(held.checkpoints.begin(), held.checkpoints.end(), limit);
  if (mark == held.checkpoints.begin()) return std::nullopt;
  const size_t at = *--mark;
  if (at == 0) return std::nullopt;
  // Pictures before the place stay as the document has them: each must be
  // pointed at the folder the replay points it at.
  auto image = std::upper_bound(held.scan.image_ends.begin(), held.scan.image_ends.end(), at);
  if (image != held.scan.image_ends.begin()) {
    const size_t last_image = *(image - 1);
    if (!held.fixed || !wanted.fixed || held.folders_differ || wanted.folders_differ ||
        held.fix_folder != wanted.fix_folder || held.last_fix < last_image ||
        wanted.last_fix < last_image)
      return std::nullopt;
  }
  CutBackPlan plan;
  plan.at = at;
  plan.scan = MarkupScan::CleanAt(at);
  if (scripts_on) {
    MarkupScan check = plan.scan;
    check.Scan(wanted.text);
    if (check.unknown) return std::nullopt;
  }
  // What follows the place.
  size_t pos = 0;
  for (const ReplayOp& op : ops) {
    if (op.kind == PageOp::kWrite) {
      const size_t end = pos + op.text.size();
      if (end > at) plan.tail.push_back({PageOp::kWrite, op.text.substr(pos >= at ? 0 : at - pos)});
      pos = end;
    } else if (pos >= at) {
      plan.tail.push_back(op);
    }
  }
  plan.output = std::move(wanted.text);
  return plan;
}

namespace {

// Asks the document to remember the clean places where moves of `ops`
// (output from `from` on, `text` the whole output) begin: every one in the
// last kDense characters of the output, one in about kSparse before, so
// that going back a move, or a few, or loading a save that shares the
// output's beginning, cuts the document back instead of rebuilding it.
// `scan` is the scan of `text` as far as `from`.
std::vector<ReplayOp> WithCheckpoints(std::vector<ReplayOp> ops, size_t from, std::string_view text,
                                      MarkupScan scan) {
  constexpr size_t kDense = 64 << 10;
  constexpr size_t kSparse = 16 << 10;
  std::vector<ReplayOp> out;
  out.reserve(ops.size() + ops.size() / 4);
  size_t pos = from;
  size_t last = from;
  for (ReplayOp& op : ops) {
    if (op.kind == PageOp::kDisableLinks && pos > last &&
        (text.size() - pos <= kDense || pos - last >= kSparse) &&
        scan.CleanAtEnd(text.substr(0, pos))) {
      out.push_back({PageOp::kCheckpoint, {}, pos});
      last = pos;
    }
    if (op.kind == PageOp::kWrite) pos += op.text.size();
    out.push_back(std::move(op));
  }
  return out;
}

// Of the operations of a replay, the page needs only the writes, the last
// DisableLinks and the last FixImageSources of each folder, in their places:
// each of those touches every link (or picture) there is by then, which is
// what the earlier ones touched and more. Writes brought together by what is
// dropped are merged, up to half a batch; each merged write that more of the
// kept operations follow is followed by them at once too, in its batch (they
// touch its links and pictures later anyway), so that no batch leaves a link
// live, or a picture unresolved, that the page had made inert or resolved by
// then. A long page then goes to the document in a few large writes instead
// of one per move, with a few looks at its links.
std::vector<ReplayOp> Collapsed(std::vector<ReplayOp> ops) {
  using Key = std::pair<PageOp, std::string>;
  std::map<Key, size_t> last;
  auto is_look = [](const ReplayOp& op) {
    return op.kind == PageOp::kDisableLinks || op.kind == PageOp::kFixImages;
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    if (is_look(ops[i])) last[{ops[i].kind, ops[i].text}] = i;
  }
  std::vector<ReplayOp> out;
  for (size_t i = 0; i < ops.size(); ++i) {
    ReplayOp& op = ops[i];
    if (is_look(op)) {
      if (last[{op.kind, op.text}] == i) out.push_back(std::move(op));
      continue;
    }
    constexpr size_t kMerged = kReplayBatch / 2;  // a write and what follows it fit a batch
    if (op.kind == PageOp::kWrite && !out.empty() && out.back().kind == PageOp::kWrite &&
        out.back().text.size() < kMerged) {
      out.back().text += op.text;
    } else {
      out.push_back(std::move(op));
    }
    if (out.back().kind == PageOp::kWrite && out.back().text.size() >= kMerged) {
      for (const auto& [kept, at] : last) {
        if (at > i) out.push_back({kept.first, kept.second});
      }
    }
  }
  return out;
}

// Each operation of a replay as it will be sent, with (for a quiet write)
// its markup grouped and the groups in it, and where it starts in the
// output.
struct Planned {
  explicit Planned(PlannedOp o, std::string g = {}, std::vector<GroupSpan> s = {}, size_t p = 0)
      : op(std::move(o)), grouped(std::move(g)), spans(std::move(s)), pos(p) {}
  PlannedOp op;
  std::string grouped;
  std::vector<GroupSpan> spans;
  size_t pos = 0;
};

// A place in the planned operations: the operation, a place in its grouped
// markup, and the place in the output.
struct Place {
  size_t op = 0;
  size_t offset = 0;
  size_t at = 0;
};

}  // namespace

ReplayPlan PlanReplay(std::vector<ReplayOp> ops_in, size_t from, std::string_view all,
                      MarkupScan scan, size_t shown_first_bytes, size_t fill_chunk_bytes) {
  std::vector<ReplayOp> ops = Collapsed(WithCheckpoints(std::move(ops_in), from, all, scan));
  // The operations as they would have been queued, but for the merging, and
  // for the groups the writes bring along.
  size_t last_disable = 0;
  size_t last_disable_op = ops.size();
  bool fixed = false;
  bool folders_differ = false;
  std::string folder;
  size_t last_fix = 0;
  {
    size_t at = from;
    for (size_t i = 0; i < ops.size(); ++i) {
      const ReplayOp& op = ops[i];
      if (op.kind == PageOp::kWrite) at += op.text.size();
      if (op.kind == PageOp::kDisableLinks) {
        last_disable = at;
        last_disable_op = i;
      }
      if (op.kind == PageOp::kFixImages) {
        if (fixed && op.text != folder) folders_differ = true;
        fixed = true;
        folder = op.text;
        last_fix = at;
      }
    }
  }
  std::vector<Planned> planned;
  planned.reserve(ops.size() + 1);
  size_t pos = from;
  for (size_t i = 0; i < ops.size(); ++i) {
    ReplayOp& op = ops[i];
    switch (op.kind) {
      case PageOp::kWrite: {
        // A write before the replay's last DisableLinks, all of it markup
        // the scan follows from one clean place to another, goes with its
        // links inert already and unwatched by the document (see the quiet
        // write of the in-page script): there is nothing in it to look at
        // later.
        const bool clean_start = pos == 0 || MarkupScan(scan).CleanAtEnd(all.substr(0, pos));
        std::vector<GroupSpan> spans;
        std::string grouped =
            Grouped(op.text, pos, all.substr(0, pos + op.text.size()), scan, &spans);
        const size_t at = pos;
        pos += op.text.size();
        if (clean_start && pos <= last_disable && !scan.unknown &&
            MarkupScan(scan).CleanAtEnd(all.substr(0, pos))) {
          planned.emplace_back(PlannedOp{PageOp::kQuietWrite, {}, std::move(op.text), 0, false},
                               std::move(grouped), std::move(spans), at);
        } else {
          planned.emplace_back(
              PlannedOp{PageOp::kWrite, std::move(grouped), std::move(op.text), 0, false},
              std::string(), std::vector<GroupSpan>(), at);
        }
        break;
      }
      case PageOp::kCheckpoint:
        planned.emplace_back(PlannedOp{PageOp::kCheckpoint, {}, {}, op.at, false});
        break;
      default:
        planned.emplace_back(PlannedOp{op.kind, {}, std::move(op.text), 0, false});
        break;
    }
    // A replay of moves shows the reader where the last one began, as the
    // move did.
    if (i == last_disable_op)
      planned.emplace_back(PlannedOp{PageOp::kShowLastMove, {}, {}, 0, false});
  }

  // Shown first: the run of groups of quiet writes (and what lies between
  // them, all markup the scan follows from one clean place to another) that
  // ends before the last shown_first_bytes of the output is put aside, and
  // filled in afterwards, the document taking its place first and
  // everything after it. Parsed on its own in the body, it makes what it
  // makes in place: it starts with a group's start tag and ends with a
  // group's end tag.
  Place start, end, best_start, best_end;
  bool in_run = false;
  bool found = false;
  const size_t limit = all.size() > shown_first_bytes ? all.size() - shown_first_bytes : 0;
  for (size_t i = 0; i < planned.size(); ++i) {
    const PageOp kind = planned[i].op.kind;
    if (kind == PageOp::kWrite || kind == PageOp::kClose) {
      in_run = false;
      continue;
    }
    if (kind != PageOp::kQuietWrite) continue;
    for (const GroupSpan& g : planned[i].spans) {
      if (!in_run) {
        start = {i, g.from, g.out_from};
        in_run = true;
      }
      if (g.out_to > limit) break;
      end = {i, g.to, g.out_to};
      if (!found || end.at - start.at > best_end.at - best_start.at) {
        best_start = start;
        best_end = end;
        found = true;
      }
    }
  }
  // Pictures put aside are pointed at the one folder the replay points
  // pictures at, once they are in; the replay's last FixImageSources comes
  // after them.
  if (found && scan.ImagesIn(best_start.at, best_end.at) &&
      (!fixed || folders_differ || last_fix < best_end.at))
    found = false;

  ReplayPlan plan;
  plan.ops.reserve(planned.size() + 4);
  std::string pending;  // markup put aside, not yet in a piece
  auto take = [&] {
    plan.pieces.push_back(WithoutLinks(pending));
    pending.clear();
  };
  auto quiet = [&](std::string_view markup, std::string text, size_t a, size_t b) {
    plan.ops.push_back(
        {PageOp::kQuietWrite, WithoutLinks(markup), std::move(text), 0, scan.ImagesIn(a, b)});
  };
  for (size_t i = 0; i < planned.size(); ++i) {
    Planned& p = planned[i];
    const bool inside = found && i >= best_start.op && i <= best_end.op;
    if (!inside) {
      if (p.op.kind == PageOp::kQuietWrite) {
        const size_t size = p.op.text.size();
        quiet(p.grouped, std::move(p.op.text), p.pos, p.pos + size);
      } else {
        plan.ops.push_back(std::move(p.op));
      }
      continue;
    }
    if (p.op.kind == PageOp::kCheckpoint) continue;  // no place inside stays to be cut back to
    if (p.op.kind != PageOp::kQuietWrite) {
      plan.ops.push_back(std::move(p.op));
      continue;
    }
    const std::string_view grouped = p.grouped;
    const size_t a = i == best_start.op ? best_start.offset : 0;
    const size_t b = i == best_end.op ? best_end.offset : grouped.size();
    if (i == best_start.op) {
      if (a > 0)
        quiet(grouped.substr(0, a), p.op.text.substr(0, best_start.at - p.pos), p.pos,
              best_start.at);
      plan.ops.push_back({PageOp::kPutAside,
                          {},
                          std::string(all.substr(best_start.at, best_end.at - best_start.at)),
                          0,
                          scan.ImagesIn(best_start.at, best_end.at)});
    }
    // Pieces end where groups end, so that no text of one runs on into the
    // next.
    size_t from_here = a;
    for (const GroupSpan& g : p.spans) {
      if (g.from < a || g.to > b) continue;
      pending += grouped.substr(from_here, g.to - from_here);
      from_here = g.to;
      if (pending.size() >= fill_chunk_bytes) take();
    }
    pending += grouped.substr(from_here, b - from_here);
    if (i == best_end.op && !pending.empty()) take();
    if (i == best_end.op && b < grouped.size()) {
      quiet(grouped.substr(b), p.op.text.substr(best_end.at - p.pos), best_end.at,
            p.pos + p.op.text.size());
    }
  }
  if (found && scan.ImagesIn(best_start.at, best_end.at)) plan.aside_folder = folder;
  return plan;
}

}  // namespace pua
