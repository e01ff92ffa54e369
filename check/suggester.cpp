#include "check/suggester.h"

#include <algorithm>
#include <utility>

#include "check/finding_text.h"
#include "engine/source/quest_text.h"

namespace pua::checker {

namespace {

bool ByLength(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The edit distance of `a` and `b` over case-folded bytes (one byte is one
// character here) when it is at most `most`, else most + 1. Only the band of
// the table within `most` of its diagonal is worked out, and the work stops
// as soon as all of a row of it is past `most`: a few steps a character.
size_t DistanceWithin(std::string_view a, std::string_view b, size_t most) {
  const size_t over = most + 1;
  if (a.size() > b.size()) std::swap(a, b);
  const size_t n = a.size(), m = b.size();
  if (m - n > most) return over;
  std::vector<size_t> prev(m + 1, over), cur(m + 1, over);
  for (size_t j = 0; j <= std::min(m, most); ++j) prev[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    const size_t lo = i > most ? i - most : 0, hi = std::min(m, i + most);
    size_t best = over;
    if (lo == 0) {
      cur[0] = best = i;
    } else {
      cur[lo - 1] = over;  // left of the band
    }
    const unsigned char ca = LowerCp1251(static_cast<unsigned char>(a[i - 1]));
    for (size_t j = std::max<size_t>(lo, 1); j <= hi; ++j) {
      const bool same = ca == LowerCp1251(static_cast<unsigned char>(b[j - 1]));
      const size_t d = std::min({prev[j - 1] + (same ? 0 : 1), prev[j] + 1, cur[j - 1] + 1});
      cur[j] = std::min(d, over);
      best = std::min(best, cur[j]);
    }
    if (best > most) return over;
    std::swap(prev, cur);
  }
  return std::min(prev[m], over);
}

}  // namespace

Suggester::Suggester(std::vector<std::string_view> candidates)
    : candidates_(std::move(candidates)) {
  std::sort(candidates_.begin(), candidates_.end(), ByLength);
  candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
}

std::string Suggester::DidYouMean(std::string_view name) {
  auto it = told_.find(name);
  if (it == told_.end()) {
    if (told_.size() >= kNamesWorkedOut) return "";
    std::optional<std::string_view> near = Nearest(name);
    it =
        told_.emplace(std::string(name), near ? "; did you mean " + Quoted(*near) + "?" : "").first;
  }
  return it->second;
}

std::optional<std::string_view> Suggester::Nearest(std::string_view name) {
  // A name that differs by blanks around it alone is the one meant.
  const std::string_view trimmed = Trim(name);
  if (trimmed != name) {
    auto at = std::lower_bound(candidates_.begin(), candidates_.end(), trimmed, ByLength);
    if (at != candidates_.end() && *at == trimmed) return *at;
  }
  const size_t allowed = name.size() <= 4 ? 1 : name.size() <= 8 ? 2 : 3;
  const std::string shortest(name.size() > allowed ? name.size() - allowed : 0, '\0');
  std::optional<std::string_view> best;
  size_t best_distance = 0;
  for (auto c = std::lower_bound(candidates_.begin(), candidates_.end(), shortest, ByLength);
       c != candidates_.end() && c->size() <= name.size() + allowed; ++c) {
    if (*c == name) continue;
    const uint64_t cost = (std::min(c->size(), name.size()) + 1) * (2 * allowed + 1);
    if (cost > kSteps - steps_) return best;  // the work for suggestions is spent
    steps_ += cost;
    const size_t d = DistanceWithin(name, *c, allowed);
    // The first in the order of the bytes among the closest.
    if (d <= allowed && d < std::max(name.size(), c->size()) &&
        (!best || d < best_distance || (d == best_distance && *c < *best))) {
      best = *c;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace pua::checker
