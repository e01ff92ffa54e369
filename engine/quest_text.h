// The loaded quest: its lines, its label table, and the cutting of blocks.
//
// A quest is one Windows-1251 text file. Lines whose trimmed text begins with
// ":" label locations; the lines under a label, up to the next label or
// "endl", are its block. Nothing here runs code.
//
// Invariant: `Positions` lists the label lines of `QuestLines` in file order,
// and the index finds the first entry of each name. A failed load changes
// nothing. Failures raise QuestFileError.
#ifndef PUA_ENGINE_QUEST_TEXT_H_
#define PUA_ENGINE_QUEST_TEXT_H_

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pua {

class QuestFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Lines = std::vector<std::string>;

struct Position {
  std::string Name;  // the trimmed label line, colon included
  int32_t Line;      // its index in QuestLines
};
using TPositions = std::vector<Position>;

// Removes leading and trailing bytes <= 32.
std::string_view Trim(std::string_view s);

// Splits quest bytes into lines: the text ends at its first zero byte; CR, LF
// and CR LF each break a line; a final break adds no empty line.
Lines SplitQuestText(std::string_view bytes);

class QuestText {
 public:
  // Reads the whole file at `path` and replaces QuestLines. Raises
  // QuestFileError "Cannot open file "<full path>". <reason>" and keeps the
  // old lines when it cannot be read.
  void LoadQuestText(const std::string& path);
  // Replaces QuestLines with the lines of `bytes`, as a load would.
  void SetText(std::string_view bytes);

  void BuildLabelTable();
  // The line of the first label named `name`, or -1.
  int32_t FindLocation(std::string_view name) const;
  Lines GatherBlock(int32_t line) const;
  // The indices in QuestLines of the lines GatherBlock(line) returns.
  std::vector<int32_t> GatherBlockLines(int32_t line) const;

  const Lines& QuestLines() const { return lines_; }
  const TPositions& Positions() const { return positions_; }
  // Counts successful loads; anything cached from the text compares it.
  uint64_t Generation() const { return generation_; }

 private:
  Lines lines_;
  TPositions positions_;
  // The name after the colon -> first Line; looked up without a copy.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, int32_t, NameHash, std::equal_to<>> index_;
  uint64_t generation_ = 0;
};

}  // namespace pua

#endif  // PUA_ENGINE_QUEST_TEXT_H_
