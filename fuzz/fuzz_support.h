// What the harnesses share: a check that aborts (so that libFuzzer and the
// replay driver both report the input), a reader that cuts an input into
// records, and a quest file in memory.
#ifndef PUA_FUZZ_FUZZ_SUPPORT_H_
#define PUA_FUZZ_FUZZ_SUPPORT_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define PUA_FUZZ_CHECK(cond)                                                        \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace pua::fuzz {

// Cuts the input into records separated by zero bytes.
class Records {
 public:
  explicit Records(std::string_view bytes) : rest_(bytes) {}
  bool Done() const { return done_; }
  std::string_view Next() {
    size_t zero = rest_.find('\0');
    std::string_view r = rest_.substr(0, zero);
    if (zero == std::string_view::npos) {
      rest_ = {};
      done_ = true;
    } else {
      rest_.remove_prefix(zero + 1);
    }
    return r;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// One file in memory, rewritten for each input, named by a path that
// open(2) accepts. The harness process keeps it for its whole life.
inline std::string MemoryFile(std::string_view bytes) {
  static int fd = [] {
    int f = ::memfd_create("pua-fuzz-quest", MFD_CLOEXEC);
    PUA_FUZZ_CHECK(f >= 0);
    return f;
  }();
  PUA_FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    PUA_FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace pua::fuzz

#endif  // PUA_FUZZ_FUZZ_SUPPORT_H_
