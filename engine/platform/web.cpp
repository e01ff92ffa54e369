// The platform in the browser (WebAssembly under emscripten): the quest's
// folder is a folder of emscripten's file system, which the player fills
// with the quest's files; the browser's entropy; the spans of a heap taken
// from the module's own memory on a boundary of PUA_WEB_HEAP_ALIGNMENT.
//
// Opening beneath the folder resolves the name a component at a time (the
// player's file system holds no symbolic links, but under node, where the
// tests see the machine's files, one might lead anywhere).
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/platform/platform.h"
#include "text/cp1251.h"

namespace pua::platform {

int OpenFolder(const std::string& path) {
  // By its full path: emscripten's fchdir enters the path a descriptor was
  // opened by, and "." would enter itself.
  std::string full = path;
  if (full.empty() || full.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return -1;
    full = std::string(cwd) + "/" + path;
  }
  return ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void CloseFolder(int folder) {
  if (folder >= 0) ::close(folder);
}

bool EnterFolder(int folder) { return folder >= 0 && ::fchdir(folder) == 0; }

namespace {

constexpr char kOutside[] = "outside the quest's folder";

std::vector<std::string> Parts(std::string_view path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string path = ".";
  for (const std::string& p : parts) path += "/" + p;
  return path;
}

// Opens `text`, a name as the browser's file system keys it, beneath
// `folder`.
int OpenText(int folder, const std::string& text, const char** reason) {
  if (folder < 0) {
    *reason = "no quest's folder to read it from";
    errno = EBADF;
    return -1;
  }
  if (!text.empty() && text.front() == '/') {
    *reason = kOutside;
    errno = EXDEV;
    return -1;
  }
  // Resolved a component at a time, each symbolic link by its text, never
  // above the folder (what openat2's RESOLVE_BENEATH does on the desktop).
  // Names the kernel would refuse are refused here, before the file system
  // (node's, in the tests, aborts on them).
  std::vector<std::string> todo = Parts(text), done;
  bool too_long = text.size() >= PATH_MAX;
  for (const std::string& part : todo) too_long = too_long || part.size() > NAME_MAX;
  if (too_long) {
    errno = ENAMETOOLONG;
    *reason = std::strerror(errno);
    return -1;
  }
  std::reverse(todo.begin(), todo.end());
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (done.empty()) {
        *reason = kOutside;
        errno = EXDEV;
        return -1;
      }
      done.pop_back();
      continue;
    }
    done.push_back(part);
    struct stat st;
    const std::string path = Joined(done);
    if (::fstatat(folder, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
      continue;
    char target[4096];
    const ssize_t n = ::readlinkat(folder, path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target || ++links > 40) {
      if (n > 0) errno = ELOOP;
      *reason = std::strerror(errno);
      return -1;
    }
    if (target[0] == '/') {
      *reason = kOutside;
      errno = EXDEV;
      return -1;
    }
    done.pop_back();
    std::vector<std::string> more = Parts(std::string_view(target, static_cast<size_t>(n)));
    todo.insert(todo.end(), more.rbegin(), more.rend());
  }
  const int fd =
      ::openat(folder, Joined(done).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) *reason = std::strerror(errno);
  return fd;
}

}  // namespace

int OpenBeneath(int folder, const char* name, const char** reason) {
  // The browser keys names as text: quest code's bytes are Windows-1251.
  return OpenText(folder, Cp1251ToUtf8(name), reason);
}

int OpenBeneathUtf8(int folder, const char* name, const char** reason) {
  return OpenText(folder, name, reason);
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

HeapRange ReserveHeapRange(size_t size) {
  // From the module's allocator, which grows the module's memory for it
  // (and keeps what the alignment leaves before and after for its own).
  if (size == 0 || size % kHeapSpan != 0) return {};
  void* m = std::aligned_alloc(kHeapSpan, size);
  if (m == nullptr) return {};
  return {static_cast<char*>(m), size, true};
}

bool CommitHeapPages(char*, size_t) { return true; }

void ReleaseHeapPages(char*, size_t) {}

void FreeHeapRange(const HeapRange& range) { std::free(range.base); }

}  // namespace pua::platform
