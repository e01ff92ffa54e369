/*
 * Lets several running players share one folder by giving each a numbered slot, guarded by an
 * flock on a file beside the autosave. The lock lives with the open descriptor, so the caller
 * keeps that open while it uses the slot. Listing probes the same locks, dropping each at once, to
 * leave out games in play.
 */
#include "engine/session/autosave_slots.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace pua {

std::string AutosavePath(const std::string& folder, int slot) {
  return folder + (slot == 1 ? std::string("/autosave.puasave")
                             : "/autosave-" + std::to_string(slot) + ".puasave");
}

int AutosaveSlotOf(const std::string& folder, const std::string& path) {
  // Compares text only: another spelling of the same file gives 0.
  for (int slot = 1; slot <= kAutosaveSlots; ++slot)
    if (AutosavePath(folder, slot) == path) return slot;
  return 0;
}

int LockAutosaveSlot(const std::string& folder, int slot) {
  const std::string lock = AutosavePath(folder, slot) + ".lock";
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -1;
  // Another player's lock, or this player's own through another descriptor.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may change errno, which callers read.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int TakeFreeAutosaveSlot(const std::string& folder, int& fd, int& error) {
  std::error_code ec;
  // A failure here shows up below, when no lock file can be opened.
  std::filesystem::create_directories(folder, ec);
  error = 0;
  for (int slot = 1; slot <= kAutosaveSlots; ++slot) {
    fd = LockAutosaveSlot(folder, slot);
    if (fd >= 0) return slot;
    // Keeps the first failure. With slot 1 held and slot 2 free this returns 2 and leaves `error`
    // set, so judge by the result.
    if (error == 0) error = errno;
  }
  fd = -1;
  return 0;
}

std::vector<std::string> ContinuableAutosaves(const std::string& folder, int own) {
  struct Found {
    std::string path;
    struct timespec time;
  };
  std::vector<Found> others;
  std::vector<std::string> out;
  for (int slot = 1; slot <= kAutosaveSlots; ++slot) {
    const std::string path = AutosavePath(folder, slot);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Not probed: this player's own lock would make the probe fail.
    if (slot == own) {
      out.push_back(path);
      continue;
    }
    const int lock = LockAutosaveSlot(folder, slot);
    if (lock < 0) continue;  // another player's game, played on as we look
    ::close(lock);
    others.push_back({path, st.st_mtim});
  }
  // Equal times stay in slot order.
  std::stable_sort(others.begin(), others.end(), [](const Found& a, const Found& b) {
    return a.time.tv_sec != b.time.tv_sec ? a.time.tv_sec > b.time.tv_sec
                                          : a.time.tv_nsec > b.time.tv_nsec;
  });
  for (const Found& f : others) out.push_back(f.path);
  return out;
}

}  // namespace pua
