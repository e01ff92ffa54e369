/*
 * Holds findings to two bounds while they stream in. Room counts by line and check and says
 * whether a finding may be made, Add takes one it let in, and Insert keeps the set sorted and
 * drops its last entry once there are more than most_. Take turns the leftover counts into
 * summaries, sends them through Insert as well, and moves the findings out, so it belongs at the
 * end of a run.
 */
#include "check/kept_findings.h"

#include <algorithm>
#include <iterator>

namespace pua::checker {

bool KeptFindings::Room(int line, std::string_view check, Severity severity) {
  // No count is made for such a line, so counts_ stops growing past the last kept finding.
  if (kept_.size() >= most_ && line > kept_.rbegin()->line) {
    LeaveOut(severity, 1);  // past every finding kept
    return false;
  }
  Count& c = counts_[{line, std::string(check)}];
  if (c.kept < per_line_) {
    ++c.kept;
    return true;
  }
  ++c.left;
  c.worst = std::max(c.worst, severity);
  return false;
}

void KeptFindings::Add(Finding f) {
  // The summary later takes this column and a higher order_, which sorts it behind the findings it
  // adds to.
  if (auto c = counts_.find({f.line, f.check}); c != counts_.end())
    c->second.column = std::max(c->second.column, f.column);
  Insert(std::move(f));
}

std::vector<Finding> KeptFindings::Take() {
  std::vector<Finding> summaries;
  for (auto& [key, c] : counts_) {
    if (c.left == 0) continue;
    const std::string n = std::to_string(c.left);
    summaries.push_back(
        {key.first, c.column, c.worst, key.second,
         n + " more " + key.second +
             (c.left == 1 ? " finding on this line is" : " findings on this line are") +
             " left out",
         c.left});
  }
  // Cleared before the inserts, or an eviction would count the same left-out findings twice.
  counts_.clear();  // what they held is in the summaries
  for (Finding& f : summaries) Insert(std::move(f));
  std::vector<Finding> out;
  if (left_ > 0 && total_summary_) {
    out.push_back({0, 0, worst_, "too-many",
                   std::to_string(left_) + (left_ == 1 ? " more finding" : " more findings") +
                       " past the first " + std::to_string(most_) + (left_ == 1 ? " is" : " are") +
                       " left out",
                   left_});
  }
  for (const Entry& e : kept_) out.push_back(std::move(e.finding));
  return out;
}

void KeptFindings::LeaveOut(Severity severity, uint64_t n) {
  left_ += n;
  worst_ = std::max(worst_, severity);
}

void KeptFindings::Insert(Finding f) {
  // The same finding twice (one target twice on a line, say) is kept once.
  for (auto it = kept_.lower_bound(Entry{f.line, f.column, 0, {}});
       it != kept_.end() && it->line == f.line && it->column == f.column; ++it) {
    if (it->finding == f) return;
  }
  const int line = f.line, column = f.column;
  kept_.insert(Entry{line, column, order_++, std::move(f)});
  if (kept_.size() <= most_) return;
  auto last = std::prev(kept_.end());
  // Dropping a summary that stands for 7 adds 7, not 1.
  LeaveOut(last->finding.severity, last->finding.left_out > 0 ? last->finding.left_out : 1);
  kept_.erase(last);
  // A line past the last finding kept shows nothing more: what its count
  // holds is left out of all.
  auto from = counts_.lower_bound({kept_.rbegin()->line + 1, std::string()});
  for (auto it = from; it != counts_.end(); ++it)
    if (it->second.left > 0) LeaveOut(it->second.worst, it->second.left);
  counts_.erase(from, counts_.end());
}

}  // namespace pua::checker
