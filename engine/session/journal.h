// The session journal: every event that changed the state of a quest session,
// in order, with what replaying it cannot compute again, and its file form.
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
// File form: JSON Lines, UTF-8. The first line is a header (format version,
// player, time, quest, counts, location, preview, and the page's title when
// it has one), padded with spaces to
// kHeaderBytes so that it can be rewritten in place; then one line per event.
// A journal without set events is format 1, which earlier players read; one
// with them is format 2 (JournalVersionOf).
// ParseJournal drops a last line cut short (a write that did not finish) and
// refuses anything else it cannot read, with a message that says why: a
// first line longer than kHeaderBytes, a line nested deeper than an event
// is, a file larger than kMaxJournalBytes, a FIFO or a device (not opened).
// Keys a save does not have are skipped, their values unread: reading takes
// time linear in the save's size, whatever its lines hold.
//
// Failures: JournalError, with a message for the reader.
#ifndef PUA_ENGINE_SESSION_JOURNAL_H_
#define PUA_ENGINE_SESSION_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pua {

// what() is the message in English, for the terminal; kind and the numbers
// let a window say the same in the reader's language.
class JournalError : public std::runtime_error {
 public:
  enum class Kind { kUnreadable, kNotASave, kLaterVersion, kDamaged, kNoQuest };
  JournalError(Kind kind, const std::string& message, size_t line = 0, int version = 0)
      : std::runtime_error(message), kind(kind), line(line), version(version) {}
  Kind kind;
  size_t line;  // kDamaged: the file's line, from 1
  int version;  // kLaterVersion: the save's format
};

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

// What a save's first line tells before anything is replayed.
struct JournalHeader {
  int version = 0;
  std::string player;        // "pua 0.1.0"
  std::string time;          // UTC, ISO 8601
  std::string quest;         // the file name of the session's first quest
  std::string quest_sha256;  // of that file
  size_t events = 0;         // event lines after the header
  size_t moves = 0;          // of which moves
  std::string location;      // current_loc after the last move, UTF-8
  std::string preview;       // the start of the page's text, UTF-8
  std::string title;         // the page's own <title>, UTF-8; empty when it has none
};

// What lists of saves call a save's game: the page's own title, or else the
// file name of its first quest without its extension. Never a location's
// name: those are the author's, and give the story away.
std::string GameTitle(const JournalHeader& header);

struct ParsedJournal {
  JournalHeader header;
  std::vector<JournalEvent> events;
  bool torn = false;  // a last line cut short was dropped
};

inline constexpr int kJournalVersion = 2;     // the latest this player reads
inline constexpr size_t kHeaderBytes = 1024;  // the first line, newline included
// The largest save read (some 600,000 moves): what it holds in memory is
// several times its size.
inline constexpr size_t kMaxJournalBytes = size_t{64} << 20;

// The format a journal of `events` is written in: 1 unless it holds a set
// event.
int JournalVersionOf(const std::vector<JournalEvent>& events);
// The same, of a journal that holds `set_events` set events.
int JournalVersionOf(size_t set_events);

// The header line (padded to kHeaderBytes; format `header.version`, or the
// latest when 0) and an event line, each ending in a newline.
std::string HeaderLine(const JournalHeader& header);
std::string EventLine(const JournalEvent& event);
// The header, then every event.
std::string JournalText(const JournalHeader& header, const std::vector<JournalEvent>& events);

// Reads a save. `name` is what messages call it.
ParsedJournal ParseJournal(std::string_view bytes, const std::string& name);
// Reads the file at `path`; a file that cannot be read is a JournalError.
ParsedJournal ReadJournalFile(const std::string& path);
// Reads only the header of the save at `path`, its first kHeaderBytes at
// most (for lists of saves: the events are not looked at).
JournalHeader ReadJournalHeader(const std::string& path);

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

// The current time as the header writes it.
std::string JournalTimeNow();

}  // namespace pua

#endif  // PUA_ENGINE_SESSION_JOURNAL_H_
