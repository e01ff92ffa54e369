// The platform in the browser (WebAssembly under emscripten): the quest's
// folder is a folder of emscripten's file system, which the player fills
// with the quest's files; the browser's entropy; a heap range taken from
// the module's own memory on a boundary of PUA_WEB_HEAP_ALIGNMENT.
//
// Opening beneath the folder is decided by the name: an absolute name or a
// ".." that climbs out is refused, and so is any symbolic link on the way
// (the player's file system holds none; under node, where the tests see the
// machine's files, one might lead anywhere).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/platform/platform.h"
#include "text/cp1251.h"

namespace pua::platform {

int OpenFolder(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void CloseFolder(int folder) {
  if (folder >= 0) ::close(folder);
}

namespace {

constexpr char kOutside[] = "outside the quest's folder";

// Whether `name` stays beneath its folder by its components alone.
bool StaysBeneath(std::string_view name) {
  if (name.empty() || name.front() == '/') return name.empty();
  int depth = 0;
  for (size_t at = 0; at <= name.size();) {
    size_t end = name.find('/', at);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(at, end - at);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    at = end + 1;
  }
  return true;
}

}  // namespace

int OpenBeneath(int folder, const char* name, const char** reason) {
  if (folder < 0) {
    *reason = "no quest's folder to read it from";
    return -1;
  }
  if (!StaysBeneath(name)) {
    *reason = kOutside;
    return -1;
  }
  // The browser keys names as text: quest code's bytes are Windows-1251.
  const std::string text = Cp1251ToUtf8(name);
  for (size_t end = text.find('/'); ; end = text.find('/', end + 1)) {
    const std::string prefix = text.substr(0, end);
    struct stat st;
    if (!prefix.empty() && ::fstatat(folder, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      *reason = kOutside;
      return -1;
    }
    if (end == std::string::npos) break;
  }
  const int fd = ::openat(folder, text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) *reason = std::strerror(errno);
  return fd;
}

bool Entropy(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const size_t n = size < 256 ? size : 256;  // getentropy's most
    if (::getentropy(p, n) != 0) return false;
    p += n;
    size -= n;
  }
  return true;
}

HeapRange ReserveHeapRange(size_t) {
  // The module's memory grows as the range is used: untouched pages cost
  // the browser little. One range size for every limit, so that the
  // offsets, and Lua's hashes, are alike whatever the limit.
  void* m = std::aligned_alloc(PUA_WEB_HEAP_ALIGNMENT, PUA_WEB_HEAP_ALIGNMENT);
  if (m == nullptr) return {};
  return {static_cast<char*>(m), PUA_WEB_HEAP_ALIGNMENT, true};
}

bool CommitHeapPages(char*, size_t) { return true; }

void ReleaseHeapPages(char*, size_t) {}

void FreeHeapRange(const HeapRange& range) { std::free(range.base); }

}  // namespace pua::platform
