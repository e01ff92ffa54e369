// The session journal's file form: every event that changed the state of a
// quest session (engine/quest/journal_event.h), in order, as a save holds
// them.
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
//
// Threads: any; the functions share nothing (the explorer writes its walks'
// saves on its threads).
#ifndef PUA_ENGINE_SESSION_JOURNAL_H_
#define PUA_ENGINE_SESSION_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/quest/journal_event.h"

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

// The name both players offer for a new save: the game's title and the
// first sentence of what the page said last (its blanks made single spaces,
// cut at a word to about 48 characters), "title — sentence", or the title
// alone when the page said nothing. Never a location's name, as above.
std::string SaveTitle(const JournalHeader& header);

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

// The current time as the header writes it.
std::string JournalTimeNow();

}  // namespace pua

#endif  // PUA_ENGINE_SESSION_JOURNAL_H_
