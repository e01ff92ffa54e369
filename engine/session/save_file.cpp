#include "engine/session/save_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace pua {

namespace {

// Writes all of `bytes` at `offset`, or at the end with -1; false (errno
// set) when it cannot.
bool WriteAll(int fd, std::string_view bytes, off_t offset = -1) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = offset < 0 ? ::write(fd, bytes.data() + done, bytes.size() - done)
                           : ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                      offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

[[noreturn]] void Fail(const std::string& path, int error) {
  throw SaveFileError("cannot write \"" + path + "\": " + std::strerror(error), error);
}

// Syncs the folder of `path`, so that a rename into it lasts. A file
// system that cannot sync a folder (EINVAL) keeps its names as it can.
void SyncFolder(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail(path, errno);
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0 && error != EINVAL) Fail(path, error);
}

// WriteFileWhole, leaving the new file open for appends when `keep`.
int WriteWhole(const std::string& path, std::string_view bytes, bool keep) {
  // Of this process alone: another player writing the same save at the
  // same time has a file of its own, and the last rename wins.
  const std::string temp = path + "." + std::to_string(::getpid()) + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) Fail(path, errno);
  int error = WriteAll(fd, bytes) && ::fdatasync(fd) == 0 ? 0 : errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0 || !keep) {
    // What close reports of a synced file changes nothing on disk.
    ::close(fd);
    if (error != 0) {
      ::unlink(temp.c_str());
      Fail(path, error);
    }
  }
  try {
    SyncFolder(path);
  } catch (...) {
    if (keep) ::close(fd);
    throw;
  }
  return keep ? fd : -1;
}

}  // namespace

void WriteFileWhole(const std::string& path, std::string_view bytes) {
  WriteWhole(path, bytes, false);
}

void SaveFileWriter::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  written_ = 0;
}

bool SaveFileWriter::Append(const JournalHeader& header, const JournalEvent& event) {
  // The line first, then the header that counts it: cut between the two,
  // the file holds a whole journal of one event less than its header says.
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return false;
  if (WriteAll(fd_, EventLine(event)) && WriteAll(fd_, HeaderLine(header), 0) &&
      ::fdatasync(fd_) == 0)
    return true;
  // What went in of the line is cut off again.
  const int error = errno;
  if (::ftruncate(fd_, end) == 0) ::fdatasync(fd_);
  errno = error;
  return false;
}

void SaveFileWriter::Update(const JournalHeader& header, const std::vector<JournalEvent>& events,
                            bool appended) {
  if (appended && fd_ >= 0 && written_ + 1 == events.size() && Append(header, events.back())) {
    ++written_;
    return;
  }
  Close();
  fd_ = WriteWhole(path_, JournalText(header, events), true);
  written_ = events.size();
}

std::string SaveWarning::Message(const std::string& path) const {
  if (kind == Kind::kTornLine)
    return "the last line of \"" + path + "\" was cut short and is left out";
  return "\"" + path + "\" is cut short: it holds " + std::to_string(held) + " of " +
         std::to_string(counted) + " events";
}

LoadedSave ReadSave(const std::string& path) {
  LoadedSave save{ReadJournalFile(path), {}};
  const ParsedJournal& j = save.journal;
  if (j.torn) save.warnings.push_back({SaveWarning::Kind::kTornLine});
  if (j.events.size() < j.header.events)
    save.warnings.push_back({SaveWarning::Kind::kCutShort, j.events.size(), j.header.events});
  return save;
}

}  // namespace pua
