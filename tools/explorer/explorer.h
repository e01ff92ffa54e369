// The explorer: plays a quest unattended along many random walks and tells
// its author what the walks found: the locations reached and never reached,
// the pages without live links, the links whose target has no location, and
// every error of quest code, each with a save that replays the walk that met
// it.
//
// A walk is one fresh quest state on its own headless page: the quest opens,
// then each move follows one of the page's live links, chosen uniformly,
// until the page has no live links or the walk has made its most moves. The
// walk's choices and the seeds rnd draws from come from the explorer's seed
// and the walk's number alone, and a block is stopped after a fixed count of
// the host's stop ticks (not after a time): a walk goes the same way in any
// run, on any thread, and the report of the same seed and walks is the same
// whatever the number of jobs. What replay cannot repeat (docs/formats.md,
// the save format: `pairs` over keys that are tables, `tostring` of a table) may make a
// walk differ.
//
// Jobs are threads, each playing one walk at a time. The quest is read once,
// before any walk starts, and every walk plays that reading of it, which
// none changes; nothing else a walk touches is shared: each has its own Lua
// state, page and journal. The current
// directory, which every walk's quest code sees, is process-wide: Explore
// moves it to the quest's folder once, before any walk starts, as opening a
// quest does, and walks open the quest by its full path without moving it.
//
// Failures: ExploreError when the quest cannot be read at the start, or when
// a walk's quest state cannot be made. (A change of the file while it is
// explored changes no walk; a save then tells it when replayed.)
// Errors of quest code, and errors of the engine within a walk (a page that
// outgrew its bound, say), are findings of the report, not failures; an
// engine error ends its walk.
#ifndef PUA_TOOLS_EXPLORER_EXPLORER_H_
#define PUA_TOOLS_EXPLORER_EXPLORER_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/source/quest_text.h"
#include "engine/lua/script_host.h"

namespace pua {

class ExploreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ExploreOptions {
  uint64_t walks = 1;
  uint64_t seed = 1;
  uint64_t max_moves = 100;
  unsigned jobs = 1;
  QuestEncoding encoding = QuestEncoding::kAuto;
  // The answer to a block's stop question (--block-budget): a block (one
  // outermost run of quest code) is stopped at this many stop ticks, about
  // 10,000 Lua instructions each, as --timeout stops one after a time.
  uint64_t stop_at_ticks = 10000;
  // Errors that carry the save of their walk, the first in report order;
  // the rest are counted only.
  size_t max_error_saves = 100;
  // Different errors kept, and targets that led nowhere, the first in report
  // order; what the rest were met is counted only.
  size_t max_errors = 1000;
  // The memory the walks' quest states may hold together; 0 for half the
  // machine's, and at least 2 GiB. Past it a walk whose state grows waits
  // for others to give memory back; the first walk running never waits.
  uint64_t memory = 0;
};

// What the report keeps of an error, and of a target that led nowhere: the
// first bytes of its message and of the target, the first bytes of each
// location's name, its innermost callers; and a save only when it is short.
inline constexpr size_t kErrorTextKept = 1024;
inline constexpr size_t kNameKept = 256;
inline constexpr size_t kCallersKept = 32;
inline constexpr size_t kSaveKept = size_t{1} << 20;

struct ExploreReport {
  struct Location {
    std::string name;        // Windows-1251; "(opening block)" when line 0 is no label
    int32_t line = 0;        // 0-based in the quest's lines
    uint64_t moves = 0;      // moves that went to it
    uint64_t runs = 0;       // times its block ran: moves, proc, the common block, the opening
    uint64_t dead_ends = 0;  // walks that ended on a page without live links after a move to it
  };
  // A target that moves went to and that names no location.
  struct Nowhere {
    std::string target;  // Windows-1251, as the engine looked it up
    uint64_t moves = 0;
    std::vector<std::string> from;  // the locations whose pages offered it, sorted
  };
  struct Error {
    ScriptError error;   // in the quest's encoding: Windows-1251
    uint64_t count = 0;  // times it was met
    uint64_t walks = 0;  // walks that met it
    uint64_t walk = 0;   // the walk of the save: fewest moves, then lowest number (from 0)
    uint64_t move = 0;   // the move that met it there (0: the opening)
    std::string save;    // that walk up to that move, as a save file holds it; may be empty
  };

  std::string quest;  // as the report names it
  ExploreOptions options;
  uint64_t moves = 0;
  uint64_t walks_at_dead_end = 0;
  uint64_t walks_cut = 0;           // that made max_moves moves
  uint64_t walks_failed = 0;        // that an engine error ended
  uint64_t nowhere_left_out = 0;    // moves to targets past the first max_errors
  uint64_t errors_left_out = 0;     // errors met past the first max_errors different
  // The most the walks' quest states held at once. It depends on the jobs,
  // so the text of the report leaves it out.
  uint64_t memory_peak = 0;
  std::vector<Location> locations;  // in file order
  std::vector<Nowhere> nowhere;     // by target
  std::vector<Error> errors;        // by file line, location, message

  uint64_t error_count() const;  // every error met, those counted only too
};

// Explores the quest at `path` (absolute, or relative to the current
// directory). `shown_as` names the quest in the report.
ExploreReport Explore(const std::string& path, const std::string& shown_as,
                      const ExploreOptions& options);

// The report as text for the terminal, UTF-8. Each save is printed as its
// lines, every one beginning with "{", after a line that says whose it is,
// and before an empty line; the header line goes unpadded.
void WriteReport(const ExploreReport& report, std::ostream& out);

}  // namespace pua

#endif  // PUA_TOOLS_EXPLORER_EXPLORER_H_
