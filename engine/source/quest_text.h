// The loaded quest: its lines, its label table, and the cutting of blocks.
//
// A quest is one text file, in Windows-1251 or in UTF-8 (converted to
// Windows-1251 as it is read, so that quest code sees the same bytes either
// way). Lines whose trimmed text begins with ":" label locations; the lines
// under a label, up to the next label or "endl", are its block. Nothing here
// runs code.
//
// Invariant: `Positions` lists the label lines of `QuestLines` in file order,
// and the index finds the first entry of each name. A failed load changes
// nothing. Failures raise QuestFileError.
#ifndef PUA_ENGINE_SOURCE_QUEST_TEXT_H_
#define PUA_ENGINE_SOURCE_QUEST_TEXT_H_

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/cp1251.h"

namespace pua {

class QuestFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Lines = std::vector<std::string>;

// How the bytes of a quest file are read.
enum class QuestEncoding {
  // UTF-8 when the file starts with the UTF-8 byte-order mark, or when it is
  // well-formed UTF-8 holding non-ASCII text of which Windows-1251 has more
  // characters than it lacks; Windows-1251 otherwise. A Windows-1251 text is
  // well-formed UTF-8 only by rare chance, and then almost never of
  // characters Windows-1251 has.
  kAuto,
  kCp1251,
  kUtf8,  // a leading byte-order mark is dropped
};

// A quest file's text as the engine works in it.
struct QuestBytes {
  std::string text;                 // Windows-1251, up to the file's first zero byte
  bool from_utf8 = false;           // read as UTF-8 and converted
  bool ended_at_zero = false;       // the file holds a zero byte, where its text ends
  std::vector<LostCharacter> lost;  // each '?' put for a character Windows-1251
                                    // lacks (or for malformed UTF-8)
};

// The text of the file bytes `bytes`, read as `encoding` says.
QuestBytes DecodeQuestBytes(std::string_view bytes, QuestEncoding encoding);
// Reads the whole file at `path`. Raises QuestFileError "Cannot open file
// "<full path>". <reason>" when it cannot be read.
QuestBytes ReadQuestFile(const std::string& path, QuestEncoding encoding);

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
  // Reads the file at `path` (see ReadQuestFile) and replaces QuestLines;
  // keeps the old lines when it cannot be read.
  void LoadQuestText(const std::string& path, QuestEncoding encoding = QuestEncoding::kAuto);
  // Replaces QuestLines with the lines of `text` (Windows-1251).
  void SetText(std::string_view text);

  void BuildLabelTable();
  // The line of the first label named `name`, or -1.
  int32_t FindLocation(std::string_view name) const;
  Lines GatherBlock(int32_t line) const;
  // The indices in QuestLines of the lines GatherBlock(line) returns.
  std::vector<int32_t> GatherBlockLines(int32_t line) const;
  // The Lua source of the block of `line` as it is compiled: its lines, each
  // ended by CR LF; a first line that begins with '#' is emptied, as Lua
  // skips one in a file, and keeps its break, so that lines keep their
  // numbers. `file_lines` gets GatherBlockLines(line): chunk line i + 1 is
  // QuestLines[file_lines[i]].
  std::string BlockSource(int32_t line, std::vector<int32_t>& file_lines) const;
  // The name of the location whose block starts after `line`: a label's
  // name, "(opening block)" for line 0 when it is no label, else "".
  std::string LocationName(int32_t line) const;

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

#endif  // PUA_ENGINE_SOURCE_QUEST_TEXT_H_
