// Fuzzes the browser page's replay planner. The input is records separated
// by zero bytes; the first holds the settings (its first byte the shown-first
// size in 512-byte steps, the second the piece size in 256-byte steps, the
// third's lowest bit whether the quest's scripts are on), and each other
// record's first byte picks an operation of the engine's:
//   w  a write of the rest       r  a write of the rest, again 1-256 times (the
//                                   count is the record's second byte)
//   c  CloseStream               d  DisableLinks      f  FixImageSources(rest)
//   |  what came before was played move by move into a document; what follows
//      is the replay
// Whatever the markup, the plan holds what any plan must: the scan is
// incremental, the writes stand for the replay's output in order, their
// markup is that output with groups put in (written quietly, without its
// links), checkpoints lie where moves begin at clean places, what is put
// aside joins to what it stands for, and a cut back keeps only what the
// document and the replay share.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "view/browser/markup_scan.h"
#include "view/browser/replay_plan.h"

namespace {

using pua::PageOp;

constexpr size_t kMaxOps = 512;
constexpr size_t kMaxOutput = 1 << 20;

// Whether `text` holds `word`, in any case.
bool Holds(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }) != text.end();
}

std::string OutputOf(const std::vector<pua::ReplayOp>& ops) {
  std::string text;
  for (const pua::ReplayOp& op : ops) {
    if (op.kind == PageOp::kWrite) text += op.text;
  }
  return text;
}

// Scanned in pieces at each write's end, the scan ends as one of the whole.
void CheckIncremental(const std::vector<pua::ReplayOp>& ops, std::string_view all) {
  pua::MarkupScan whole;
  const bool clean = whole.CleanAtEnd(all);
  pua::MarkupScan pieces;
  size_t at = 0;
  for (const pua::ReplayOp& op : ops) {
    if (op.kind != PageOp::kWrite) continue;
    at += op.text.size();
    pieces.Scan(all.substr(0, at));
  }
  PUA_FUZZ_CHECK(pieces.CleanAtEnd(all) == clean);
  PUA_FUZZ_CHECK(whole.unknown ? pieces.unknown : pieces == whole);
}

void CheckPlan(const pua::ReplayPlan& plan, size_t from, std::string_view all) {
  std::string written;
  size_t last_checkpoint = 0;
  size_t aside_from = 0, aside_to = 0;
  int shown = 0;
  pua::MarkupScan scan;
  for (const pua::PlannedOp& op : plan.ops) {
    switch (op.kind) {
      case PageOp::kWrite:
        PUA_FUZZ_CHECK(pua::WithoutGroups(op.markup) == op.text);
        written += op.text;
        break;
      case PageOp::kQuietWrite:
        PUA_FUZZ_CHECK(pua::WithoutGroups(op.markup) == pua::WithoutLinks(op.text));
        written += op.text;
        break;
      case PageOp::kPutAside: {
        PUA_FUZZ_CHECK(aside_to == 0 && !plan.pieces.empty());
        std::string joined;
        for (const std::string& piece : plan.pieces) {
          PUA_FUZZ_CHECK(piece.ends_with(pua::kGroupEndTag));
          joined += piece;
        }
        PUA_FUZZ_CHECK(joined.starts_with("<pua-group "));
        PUA_FUZZ_CHECK(pua::WithoutGroups(joined) == pua::WithoutLinks(op.text));
        aside_from = from + written.size();
        written += op.text;
        aside_to = from + written.size();
        PUA_FUZZ_CHECK(op.pictures == plan.aside_folder.has_value());
        break;
      }
      case PageOp::kCheckpoint:
        PUA_FUZZ_CHECK(op.at > last_checkpoint && op.at == from + written.size());
        PUA_FUZZ_CHECK(op.at <= aside_from || op.at >= aside_to);
        PUA_FUZZ_CHECK(scan.CleanAtEnd(all.substr(0, op.at)));
        last_checkpoint = op.at;
        break;
      case PageOp::kShowLastMove:
        ++shown;
        break;
      default:
        break;
    }
  }
  PUA_FUZZ_CHECK(written == all.substr(from));
  PUA_FUZZ_CHECK(shown <= 1);
  if (aside_to == 0) PUA_FUZZ_CHECK(plan.pieces.empty() && !plan.aside_folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pua::fuzz::Records records(
      std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view settings = records.Next();
  auto byte = [&](size_t i) {
    return i < settings.size() ? static_cast<unsigned char>(settings[i]) : 0u;
  };
  const size_t shown_first = byte(0) * size_t{512};
  const size_t chunk = 1 + byte(1) * size_t{256};
  const bool scripts_on = byte(2) & 1;

  // The document the played operations made, as the page keeps it: a
  // checkpoint where a move begins at a clean place.
  pua::HeldOutput held;
  bool held_closed = true;
  bool replaying = false;
  pua::DeferredOps replay;
  size_t ops = 0, output = 0;
  while (!records.Done() && ops++ < kMaxOps) {
    const std::string_view record = records.Next();
    if (record.empty()) continue;
    const char kind = record[0];
    std::string text(record.substr(1));
    if (kind == '|') {
      replaying = true;
      continue;
    }
    PageOp op;
    switch (kind) {
      case 'r': {
        const size_t times = text.empty() ? 1 : 1 + static_cast<unsigned char>(text[0]);
        const std::string unit = text.empty() ? "" : text.substr(1);
        text.clear();
        for (size_t i = 0; i < times && text.size() < kMaxOutput; ++i) text += unit;
        op = PageOp::kWrite;
        break;
      }
      case 'w':
        op = PageOp::kWrite;
        break;
      case 'c':
        op = PageOp::kClose;
        break;
      case 'd':
        op = PageOp::kDisableLinks;
        break;
      case 'f':
        op = PageOp::kFixImages;
        break;
      default:
        continue;
    }
    if (op == PageOp::kWrite && (output += text.size()) > kMaxOutput) break;
    if (replaying) {
      replay.Add(op, std::move(text));
      continue;
    }
    switch (op) {
      case PageOp::kWrite:
        if (held_closed) held.Reset();
        held_closed = false;
        held.NoteWrite(text);
        break;
      case PageOp::kClose:
        held_closed = true;
        break;
      case PageOp::kDisableLinks:
        if (!held_closed && held.CheckpointDue()) held.NoteCheckpoint(held.text.size());
        held.NoteDisable();
        break;
      default:
        held.NoteFix(text);
        break;
    }
  }

  const std::string all = OutputOf(replay.ops);
  CheckIncremental(replay.ops, all);
  // Output that holds the page's own groups could not be told apart from
  // them below (the scan gives up on it: no group of the page's follows).
  if (Holds(all, "pua-group")) return 0;
  CheckPlan(pua::PlanReplay(replay.ops, 0, all, pua::MarkupScan(), shown_first, chunk), 0, all);

  if (held_closed) return 0;  // a document whose next write starts afresh is not cut back
  const std::string before = held.text;
  const std::vector<size_t> checkpoints = held.checkpoints;
  const std::optional<pua::CutBackPlan> cut = pua::PlanCutBack(held, replay.ops, scripts_on);
  PUA_FUZZ_CHECK(held.text == before);
  if (!cut) return 0;
  PUA_FUZZ_CHECK(cut->at > 0 && cut->output == all);
  PUA_FUZZ_CHECK(std::binary_search(checkpoints.begin(), checkpoints.end(), cut->at));
  PUA_FUZZ_CHECK(cut->at <= before.size() && before.compare(0, cut->at, all, 0, cut->at) == 0);
  PUA_FUZZ_CHECK(OutputOf(cut->tail) == all.substr(cut->at));
  CheckPlan(pua::PlanReplay(cut->tail, cut->at, cut->output, cut->scan, shown_first, chunk),
            cut->at, all);
  return 0;
}
