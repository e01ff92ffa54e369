// One event of a quest's journal: what changed the state of a quest, with
// what replaying it cannot compute again. The quest makes them
// (quest.h); the session keeps them and writes them to saves
// (engine/session/journal.h).
//
// An event is an open of a quest (the path opened and a SHA-256 of the file),
// a navigation the engine handled (the target as the page reported it, or a
// location the author jumped to), or a global the author set by hand.
// With each event goes what its outcome depended on from outside the quest:
// the seed that rnd and math.random drew from during it (only when they did),
// the points where a running block was stopped, digests of the files that
// quest code read, and a digest of the page operations the event made, which
// replay compares to find where a run went otherwise.
//
// Plain data: nothing fails; any thread may use what it owns.
#ifndef PUA_ENGINE_QUEST_JOURNAL_EVENT_H_
#define PUA_ENGINE_QUEST_JOURNAL_EVENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pua {

// Where a stop struck: the outermost run of quest code within the event
// (counted from 0) and the stop tick within that run.
struct StopPoint {
  uint32_t run = 0;
  uint64_t tick = 0;
  bool operator==(const StopPoint&) const = default;
};

// A file quest code read through loadfile or dofile.
struct FileRead {
  std::string name;    // as quest code named it, UTF-8
  std::string digest;  // of the bytes read (hex); empty when it could not be opened
  bool operator==(const FileRead&) const = default;
};

struct JournalEvent {
  enum class Kind : uint8_t { kOpen, kMove, kSet };
  Kind kind = Kind::kMove;
  // kOpen: the path opened, in the file system's bytes; kMove: the target as
  // the page reported it, Windows-1251; kSet: the key of the global (as set
  // keeps it), Windows-1251.
  std::string text;
  std::string sha256;  // kOpen: of the file's bytes, hex; empty when it could not be read
  std::optional<uint64_t> seed;
  std::vector<StopPoint> stops;
  std::vector<FileRead> files;  // read by quest code, in order
  uint32_t digest = 0;          // of the page operations
  std::string value;            // kSet: the text stored, Windows-1251
  bool jump = false;            // kMove: to a location named by the author, not a link
  bool operator==(const JournalEvent&) const = default;
};

// Whether `e` opened a quest, not only a file that could not be read (which
// opens nothing: the quest before it stays).
inline bool OpenedAQuest(const JournalEvent& e) {
  return e.kind == JournalEvent::Kind::kOpen && !e.sha256.empty();
}

// Running digest of page operations (FNV-1a, 64 bits, reported folded to 32).
class OpDigest {
 public:
  void Add(char kind, std::string_view text = {});
  uint32_t value() const { return static_cast<uint32_t>(h_ ^ (h_ >> 32)); }
  void Reset() { h_ = kBasis; }

 private:
  static constexpr uint64_t kBasis = 0xcbf29ce484222325ull;
  uint64_t h_ = kBasis;
};

}  // namespace pua

#endif  // PUA_ENGINE_QUEST_JOURNAL_EVENT_H_
