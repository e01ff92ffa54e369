// The quest checker: finds an author's likely mistakes in a quest without
// playing it, for pua-check and for the desktop player's author mode.
//
// The quest is read as the players read it (the same decoding, lines and
// blocks), and every block is compiled as the player compiles it. What code
// does is read from Lua's own compiler output (the dumped bytecode of each
// block: its global reads and writes, and the calls of the script functions
// with constant arguments), never from a parser of our own; markup in string
// constants is read by the HTML parser the headless page uses.
//
// A finding names its check (see kChecks); a line of the quest that holds
// "pua-check: ignore NAME[,NAME...]" (in a Lua comment, say) silences those
// checks on that line.
//
// What a check finds is bounded, however hostile the file: of one check on
// one line only the first few findings are kept, of them all only the first
// so many in file order, and what is left out is counted in a finding that
// says so; a message quotes at most so much of the quest; a block that Lua
// takes too long to compile is not waited for. Time and memory stay about
// linear in the size of the quest.
//
// Nothing here runs quest code or keeps state between calls. Failures:
// QuestFileError when the file cannot be read; everything the quest holds is
// a finding.
//
// Threads: any; checks on different threads share nothing (author mode
// runs them on a thread pool), and the flag CheckOptions::cancel points at
// may be set from any thread while one runs.
#ifndef PUA_CHECK_QUEST_CHECK_H_
#define PUA_CHECK_QUEST_CHECK_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/finding.h"
#include "engine/source/quest_text.h"

namespace pua {

struct CheckInfo {
  const char* name;
  const char* what;  // one line, for --help
};

// Every check, in the order a help text lists them.
extern const std::span<const CheckInfo> kChecks;

struct CheckOptions {
  QuestEncoding encoding = QuestEncoding::kAuto;
  // Where pictures with relative sources are looked for besides the quest's
  // own folder (the player's folder); "" for none.
  std::string player_folder;
  // When set, looked at as the check goes (between blocks and between
  // checks): once it holds true, the check ends soon after, with no
  // findings. Another thread may set it.
  const std::atomic<bool>* cancel = nullptr;
  // Checks not made at all (by name), so that they take none of the bounds.
  std::set<std::string, std::less<>> silenced;
  size_t max_per_line = kMaxFindingsPerLine;  // at least 1
  size_t max_findings = kMaxFindings;         // at least 1
  // A block's compile is given up after this much processor time, and as
  // much again for each MiB of its source: Lua takes time quadratic in the
  // length of some constructs (a chain of `or`, of `elseif`). Then the block
  // is a "slow-compile" finding, and left unchecked.
  double compile_seconds = 0.01;
  double compile_seconds_per_mib = 1.0;
};

// Checks the quest file at `path`. Findings come sorted by line and column.
std::vector<Finding> CheckQuestFile(const std::string& path, const CheckOptions& options);
// Checks a quest given as the bytes of its file; pictures are looked for in
// `quest_folder` and the player's folder.
std::vector<Finding> CheckQuestBytes(std::string_view bytes, const std::string& quest_folder,
                                     const CheckOptions& options);

// The files a quest names for a player to read from its folder, as the
// checks find them: the sources of its pictures (as written in its markup)
// and the names loadfile and dofile are given as constants; Windows-1251,
// in the order they come, not looked for.
struct QuestFiles {
  std::vector<std::string> pictures;
  std::vector<std::string> loaded;
};
QuestFiles FindQuestFiles(std::string_view bytes, const CheckOptions& options);

}  // namespace pua

#endif  // PUA_CHECK_QUEST_CHECK_H_
