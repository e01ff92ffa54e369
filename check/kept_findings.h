// What the checker keeps of its findings, within its bounds: of one check
// on one line the first so many, of them all the first so many in file
// order, and a summary of each count left out.
//
// Invariant: memory stays within the findings kept and a count for each
// line and check that may still show one, however many findings are
// offered. Failures: none (std::bad_alloc aside).
//
// Threads: one KeptFindings is used by one thread at a time.
#ifndef PUA_CHECK_KEPT_FINDINGS_H_
#define PUA_CHECK_KEPT_FINDINGS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "check/finding.h"

namespace pua::checker {

// Of one check on one line the first `max_per_line` it is given, and of
// those the first `max_findings` in file order (by line, column, then as
// given); the rest are counted, into the summaries Take makes.
class KeptFindings {
 public:
  // Keeps `max_per_line` of one check on a line and `max_findings` in all
  // (each at least 1); `total_summary` makes the "too-many" finding of
  // those left out of all.
  KeptFindings(size_t max_per_line, size_t max_findings, bool total_summary)
      : per_line_(std::max<size_t>(max_per_line, 1)),
        most_(std::max<size_t>(max_findings, 1)),
        total_summary_(total_summary) {}

  // Whether a finding of `check` on `line` (from 1; 0 for the file) is made:
  // when it is not, it is counted with its severity. Asked before the
  // finding is worked out, so that what is left out costs little.
  bool Room(int line, std::string_view check, Severity severity);

  // Keeps a finding that Room let in.
  void Add(Finding f);

  // The findings in file order, the summary of each line's after what it
  // adds to, and first the summary of those left out of all.
  std::vector<Finding> Take();

 private:
  struct Count {
    size_t kept = 0;
    uint64_t left = 0;
    Severity worst = Severity::kNote;  // of those left out
    int column = 0;                    // the last of those kept
  };
  struct Entry {
    int line;
    int column;
    uint64_t order;
    mutable Finding finding;  // moved out by Take only
    bool operator<(const Entry& o) const {
      return std::tie(line, column, order) < std::tie(o.line, o.column, o.order);
    }
  };

  void LeaveOut(Severity severity, uint64_t n);
  void Insert(Finding f);

  const size_t per_line_, most_;
  const bool total_summary_;
  std::map<std::pair<int, std::string>, Count> counts_;
  std::set<Entry> kept_;
  uint64_t order_ = 0;
  uint64_t left_ = 0;  // of all, past most_
  Severity worst_ = Severity::kNote;
};

}  // namespace pua::checker

#endif  // PUA_CHECK_KEPT_FINDINGS_H_
