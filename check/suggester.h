// "Did you mean": for a name that names nothing (a link's target, a global
// read but never set), the candidate closest to it when it is close enough
// to be a slip of the keyboard.
//
// Invariant: the work is bounded however many names and candidates a quest
// holds. Only candidates near the name's length are compared, each in a few
// steps a character; each name is worked out once, and only so many names,
// and so many steps in all: a quest with thousands of unknown names and
// thousands of candidates would otherwise cost their product. Past the
// bounds a name gets no suggestion. Failures: none (std::bad_alloc aside).
//
// Threads: one Suggester is used by one thread at a time; different ones
// share nothing.
#ifndef PUA_CHECK_SUGGESTER_H_
#define PUA_CHECK_SUGGESTER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pua::checker {

// The candidates are views: what they view outlives the Suggester.
class Suggester {
 public:
  explicit Suggester(std::vector<std::string_view> candidates);

  // "; did you mean 'x'?", or "" when nothing is close.
  std::string DidYouMean(std::string_view name);

 private:
  static constexpr size_t kNamesWorkedOut = 1000;
  static constexpr uint64_t kSteps = uint64_t{200} << 20;  // of the edit distance, about

  std::optional<std::string_view> Nearest(std::string_view name);

  std::vector<std::string_view> candidates_;  // by length, then bytes
  std::map<std::string, std::string, std::less<>> told_;
  uint64_t steps_ = 0;
};

}  // namespace pua::checker

#endif  // PUA_CHECK_SUGGESTER_H_
