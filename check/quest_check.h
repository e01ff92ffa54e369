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
// Nothing here runs quest code or keeps state between calls. Failures:
// QuestFileError when the file cannot be read; everything the quest holds is
// a finding.
#ifndef PUA_CHECK_QUEST_CHECK_H_
#define PUA_CHECK_QUEST_CHECK_H_

#include <atomic>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/source/quest_text.h"

namespace pua {

enum class Severity { kNote, kWarning, kError };

struct Finding {
  int line = 0;    // of the quest file, from 1; 0 for the file as a whole
  int column = 0;  // in characters, from 1; 0 when there is none
  Severity severity = Severity::kWarning;
  std::string check;    // its name in kChecks
  std::string message;  // UTF-8

  friend bool operator==(const Finding&, const Finding&) = default;
};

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
};

// Checks the quest file at `path`. Findings come sorted by line and column.
std::vector<Finding> CheckQuestFile(const std::string& path, const CheckOptions& options);
// Checks a quest given as the bytes of its file; pictures are looked for in
// `quest_folder` and the player's folder.
std::vector<Finding> CheckQuestBytes(std::string_view bytes, const std::string& quest_folder,
                                     const CheckOptions& options);

const char* SeverityName(Severity severity);  // "note", "warning", "error"

}  // namespace pua

#endif  // PUA_CHECK_QUEST_CHECK_H_
