// The loaded quest: its lines, its label table, and the cutting of blocks.
//
// A quest is one text file, in Windows-1251 or in UTF-8 (converted to
// Windows-1251 as it is read, so that quest code sees the same bytes either
// way). Lines whose trimmed text begins with ":" label locations; the lines
// under a label, up to the next label or "endl", are its block. Nothing here
// runs code.
//
// The text is kept as one buffer with the start of each line, and the label
// table as the line numbers of the labels with an index of where their
// names start, so that memory stays within a few times the size of the file
// however short its lines: a line, a label's name, is a view into the
// buffer, valid until the next load.
//
// Invariant: `Labels` lists the label lines of `QuestLines` in file order
// (empty after a load, until BuildLabelTable), and the index finds the first
// entry of each name. A failed load changes nothing. Failures raise
// QuestFileError. Any number of threads may read one QuestText at once;
// loading and indexing need it alone.
#ifndef PUA_ENGINE_SOURCE_QUEST_TEXT_H_
#define PUA_ENGINE_SOURCE_QUEST_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/cp1251.h"

namespace pua {

class QuestFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest quest file read. A quest is text; what the player keeps of it
// is a few times its size (five for a file of empty lines, nine for one of
// empty labels).
inline constexpr uint64_t kMaxQuestBytes = uint64_t{512} << 20;
// Why a larger one is refused.
inline constexpr char kQuestTooLarge[] = "Too large for a quest (more than 512 MiB)";

// Walks a container that makes its elements on the way, by index.
template <class Container, class Value>
class IndexIterator {
 public:
  using iterator_concept = std::forward_iterator_tag;
  using iterator_category = std::input_iterator_tag;
  using value_type = Value;
  using reference = Value;
  using difference_type = std::ptrdiff_t;
  IndexIterator() = default;
  IndexIterator(const Container* c, size_t i) : c_(c), i_(i) {}
  Value operator*() const { return (*c_)[i_]; }
  IndexIterator& operator++() {
    ++i_;
    return *this;
  }
  IndexIterator operator++(int) { return IndexIterator(c_, i_++); }
  friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.i_ == b.i_; }

 private:
  const Container* c_ = nullptr;
  size_t i_ = 0;
};

// The lines of a text: the text itself, breaks included, and where each
// line starts. A line is a view of the text without its break.
class Lines {
 public:
  using value_type = std::string_view;
  using const_iterator = IndexIterator<Lines, std::string_view>;
  using iterator = const_iterator;

  Lines() = default;
  // `text` split as SplitQuestText splits it. Raises QuestFileError
  // (kQuestTooLarge) for a text over kMaxQuestBytes.
  explicit Lines(std::string text);
  // Lines that hold no break, each ended by LF.
  Lines(std::initializer_list<std::string_view> lines);
  // Appends a line that holds no break.
  void push_back(std::string_view line);

  size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  std::string_view operator[](size_t i) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  // The whole text: the lines with their breaks.
  const std::string& text() const { return text_; }
  // The line and the column, both from 0, of byte `offset` of text(); the
  // bytes of a break are at the end of their line, and the end of a text
  // that ends in a break starts the line after the last.
  std::pair<size_t, size_t> Locate(size_t offset) const;

  friend bool operator==(const Lines& a, const Lines& b);

 private:
  size_t End(size_t i) const;  // of line i, before its break

  std::string text_;
  std::vector<uint32_t> starts_;
};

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
  std::string sha256;               // ReadQuestFile: of all the file's bytes, hex
  bool from_utf8 = false;           // read as UTF-8 and converted
  bool ended_at_zero = false;       // the file holds a zero byte, where its text ends
  std::vector<LostCharacter> lost;  // each '?' put for a character Windows-1251
                                    // lacks (or for malformed UTF-8)
};

// The text of the file bytes `bytes`, read as `encoding` says.
QuestBytes DecodeQuestBytes(std::string_view bytes, QuestEncoding encoding);
// Reads the whole file at `path`, and digests it as it reads: only a regular
// file of at most kMaxQuestBytes, opened without waiting for a writer, and
// no more of it than the size it gave when opened (a file of the system's
// that says it is empty and yet gives bytes is no regular file). Raises
// QuestFileError "Cannot open file "<full path>". <reason>" when it cannot
// be read.
QuestBytes ReadQuestFile(const std::string& path, QuestEncoding encoding);
// The SHA-256 of the quest file at `path` (lower-case hex), read as
// ReadQuestFile reads it, in constant memory; empty when it cannot be read.
std::string QuestFileSha256(const std::string& path);

// A label of the quest: a line whose trimmed text begins with ':'.
struct Label {
  std::string_view text;  // the trimmed label line, colon included
  int32_t line;           // its index in QuestLines
  // The location's name, the text after the colon.
  std::string_view name() const { return text.substr(1); }
};

// The label table: the line of each label, each entry made from its line
// when asked for.
class LabelTable {
 public:
  using value_type = Label;
  using const_iterator = IndexIterator<LabelTable, Label>;
  using iterator = const_iterator;

  LabelTable(const Lines& lines, const std::vector<int32_t>& labels)
      : lines_(&lines), labels_(&labels) {}
  size_t size() const { return labels_->size(); }
  bool empty() const { return labels_->empty(); }
  Label operator[](size_t i) const;
  Label front() const { return (*this)[0]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  const Lines* lines_;
  const std::vector<int32_t>* labels_;
};

// Removes leading and trailing bytes <= 32.
std::string_view Trim(std::string_view s);

// Splits quest bytes into lines: the text ends at its first zero byte; CR, LF
// and CR LF each break a line; a final break adds no empty line.
Lines SplitQuestText(std::string_view bytes);

class QuestText {
 public:
  // Reads the file at `path` (see ReadQuestFile) and replaces QuestLines;
  // keeps the old lines when it cannot be read. Returns the file's SHA-256.
  std::string LoadQuestText(const std::string& path, QuestEncoding encoding = QuestEncoding::kAuto);
  // Replaces QuestLines with the lines of `text` (Windows-1251); see Lines.
  void SetText(std::string text);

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
  LabelTable Labels() const { return LabelTable(lines_, labels_); }
  // Counts successful loads; anything cached from the text compares it.
  uint64_t Generation() const { return generation_; }

 private:
  // A label's name, by where it starts in the text (after the colon).
  struct NameEntry {
    uint32_t hash;  // NameHash of the name
    uint32_t at;
  };
  static uint32_t NameHash(std::string_view name);
  // The name of a label that starts at byte `at` of the text.
  std::string_view NameAt(uint32_t at) const;
  // Whether `a` sorts before the name `name` of hash `hash`.
  bool NameOrder(const NameEntry& a, uint32_t hash, std::string_view name) const;

  Lines lines_;
  std::vector<int32_t> labels_;     // label lines, in file order
  std::vector<NameEntry> by_name_;  // each label's name, by hash, name, file order
  uint64_t generation_ = 0;
};

}  // namespace pua

#endif  // PUA_ENGINE_SOURCE_QUEST_TEXT_H_
