// What the checker finds: a finding, where it stands and how bad it is,
// and the bounds on how many are kept and how long their messages are.
//
// Plain data. Threads: any.
#ifndef PUA_CHECK_FINDING_H_
#define PUA_CHECK_FINDING_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace pua {

enum class Severity { kNote, kWarning, kError };

struct Finding {
  int line = 0;    // of the quest file, from 1; 0 for the file as a whole
  int column = 0;  // in characters, from 1; 0 when there is none
  Severity severity = Severity::kWarning;
  std::string check;    // its name in kChecks
  std::string message;  // UTF-8, at most kMaxMessageBytes
  // Nonzero when the finding stands for that many findings left out, past
  // the checker's bounds: its message says so in English, and a front end
  // may say it in its own words. On a line, they are findings of its check
  // there past the first max_per_line, and its severity is the highest of
  // theirs; on line 0, with the check "too-many", they are every finding past
  // the first max_findings (with what the findings left out there stood for).
  uint64_t left_out = 0;

  friend bool operator==(const Finding&, const Finding&) = default;
};

// The checker's bounds, as CheckOptions has them by default.
inline constexpr size_t kMaxFindingsPerLine = 10;  // of one check on one line
inline constexpr size_t kMaxFindings = 10000;      // in all, besides the summaries
// A finding's message is cut to this many bytes, and a name it quotes from
// the quest to kMaxNameShown characters; a cut ends in "…".
inline constexpr size_t kMaxMessageBytes = 1024;
inline constexpr size_t kMaxNameShown = 100;

// "note", "warning", "error"
inline const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kNote:
      return "note";
    case Severity::kWarning:
      return "warning";
    case Severity::kError:
      return "error";
  }
  return "error";
}

}  // namespace pua

#endif  // PUA_CHECK_FINDING_H_
