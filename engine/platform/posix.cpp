// The platform on Linux: openat2 beneath the quest's folder, getrandom, and
// a heap range reserved with mmap at a 4 GiB boundary.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/platform/platform.h"

namespace pua::platform {

int OpenFolder(const std::string& path) {
  return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void CloseFolder(int folder) {
  if (folder >= 0) ::close(folder);
}

bool EnterFolder(int folder) { return folder >= 0 && ::fchdir(folder) == 0; }

int OpenBeneath(int folder, const char* name, const char** reason) {
  if (folder < 0) {
    *reason = "no quest's folder to read it from";
    return -1;
  }
  // The kernel resolves the name beneath the folder.
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, folder, name, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) *reason = errno == EXDEV ? "outside the quest's folder" : std::strerror(errno);
  return static_cast<int>(fd);
}

int OpenBeneathUtf8(int folder, const char* name, const char** reason) {
  return OpenBeneath(folder, name, reason);  // the file system's bytes either way
}

bool Entropy(void* out, size_t size) {
  // Without std::random_device, whose set-up costs more than the read.
  return getrandom(out, size, GRND_NONBLOCK) == static_cast<ssize_t>(size);
}

namespace {

constexpr size_t kAlignment = size_t{4} << 30;  // Lua hashes the low 32 bits
constexpr size_t kPage = 4096;

}  // namespace

HeapRange ReserveHeapRange(size_t limit) {
  // Reserved without memory behind it, with room for an aligned start. Where
  // the address space is short (a ulimit, a tool that runs the player), a
  // smaller range; at worst one that is not aligned.
  for (size_t range : {size_t{64} << 30, size_t{16} << 30, size_t{4} << 30, size_t{1} << 30}) {
    if (limit != 0 && range < limit) break;
    for (size_t alignment : {kAlignment, kPage}) {
      const size_t size = range + alignment;
      void* m =
          ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (m == MAP_FAILED) continue;
      const uintptr_t start = reinterpret_cast<uintptr_t>(m);
      const uintptr_t aligned = (start + alignment - 1) & ~(uintptr_t{alignment} - 1);
      // What lies outside [aligned, aligned + range) goes back.
      if (aligned > start) ::munmap(m, aligned - start);
      const uintptr_t end = start + size, range_end = aligned + range;
      if (end > range_end) ::munmap(reinterpret_cast<void*>(range_end), end - range_end);
      return {reinterpret_cast<char*>(aligned), range, alignment == kAlignment};
    }
  }
  return {};
}

bool CommitHeapPages(char* from, size_t size) {
  return ::mprotect(from, size, PROT_READ | PROT_WRITE) == 0;
}

void ReleaseHeapPages(char* from, size_t size) { ::madvise(from, size, MADV_DONTNEED); }

void FreeHeapRange(const HeapRange& range) {
  if (range.base != nullptr) ::munmap(range.base, range.size);
}

}  // namespace pua::platform
