// Save files on disk, as both players write and read them.
//
// Writing afresh (WriteFileWhole): the bytes go to a file of their own
// beside the target, which is synced, renamed over the target, and the
// folder synced. At every moment the target on disk is the file that was
// there or the new one, whole; once the call returns, the new one survives
// a power cut. A failed write leaves the old file, and no file of its own.
//
// A save kept as play goes (SaveFileWriter: the desktop's autosave,
// pua-play --save) is written afresh once; after that each new event's line
// is appended and the header rewritten in place (HeaderLine keeps its
// width), both synced before the call returns, so that a kill, a log-out or
// a power cut loses no move the reader was shown. A cut in the middle of an
// append leaves at worst the last line cut short, which reading leaves out
// (and tells); an append that fails (a full disk) is cut off again, so that
// the file stays the save it was, and the file is then written afresh.
//
// Reading (ReadSave): the journal as ReadJournalFile reads it, with what the
// reader is told of it before it is replayed (SaveWarning): a last line cut
// short and left out; fewer events than the header counts.
//
// Failures: SaveFileError, whose what() names the file and the system's
// reason, in English (and `error` is the reason's errno); JournalError from
// ReadSave.
// Threads: any; a SaveFileWriter on one thread at a time, and one writer
// per file.
#ifndef PUA_ENGINE_SESSION_SAVE_FILE_H_
#define PUA_ENGINE_SESSION_SAVE_FILE_H_

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session/journal.h"

namespace pua {

class SaveFileError : public std::runtime_error {
 public:
  SaveFileError(const std::string& message, int error)
      : std::runtime_error(message), error(error) {}
  int error;
};

// Replaces the file at `path` with `bytes`, as the header says.
void WriteFileWhole(const std::string& path, std::string_view bytes);

// A save kept up to date with a session's journal.
class SaveFileWriter {
 public:
  explicit SaveFileWriter(std::string path) : path_(std::move(path)) {}
  SaveFileWriter(const SaveFileWriter&) = delete;
  SaveFileWriter& operator=(const SaveFileWriter&) = delete;
  ~SaveFileWriter() { Close(); }

  // Makes the file hold `header` and `events`, synced: when `appended` (the
  // journal grew by its last event) and the file holds every event but that
  // one, by appending it; otherwise, or when the append fails, afresh.
  void Update(const JournalHeader& header, const std::vector<JournalEvent>& events, bool appended);
  // Lets go of the file: the next Update writes it afresh.
  void Close();
  const std::string& path() const { return path_; }

 private:
  bool Append(const JournalHeader& header, const JournalEvent& event);

  std::string path_;
  int fd_ = -1;         // the file written, open for appends
  size_t written_ = 0;  // its event lines
};

struct SaveWarning {
  enum class Kind {
    kTornLine,  // the last line was cut short and left out
    kCutShort,  // fewer events than the header counts
  };
  Kind kind;
  size_t held = 0;     // kCutShort: the events read
  size_t counted = 0;  // kCutShort: as the header counts them
  // In English, for the terminal; `path` is the save's.
  std::string Message(const std::string& path) const;
};

struct LoadedSave {
  ParsedJournal journal;
  std::vector<SaveWarning> warnings;
};

// Reads the save at `path` (see ReadJournalFile).
LoadedSave ReadSave(const std::string& path);

}  // namespace pua

#endif  // PUA_ENGINE_SESSION_SAVE_FILE_H_
