// A bound on what a hostile-input test may take of the machine, for work
// that cannot run in a child of its own under InBoundedChild
// (tests/bounded_child.h): a program the test starts, a test with threads
// running (the window's), quest states, whose reserved address space a
// bound on it would take. While a Bound lives, a watchdog thread looks at
// the process under test (this one, or a child) every few milliseconds, and
// once it has run for longer than the bound's seconds or holds more
// resident memory than its megabytes, says which and ends it: this process
// by abort, a child by SIGKILL. A regression then fails at once, where it
// would run for hours or take the machine's memory.
#ifndef PUA_TESTS_BOUNDS_H_
#define PUA_TESTS_BOUNDS_H_

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace pua {

class Bound {
 public:
  // `pid` 0: this process.
  Bound(std::string what, double seconds, size_t megabytes, pid_t pid = 0)
      : what_(std::move(what)),
        watcher_([this, seconds, megabytes, pid] { Watch(seconds, megabytes, pid); }) {}
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;
  ~Bound() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    watcher_.join();
  }

 private:
  static size_t ResidentMegabytes(pid_t pid) {
    std::ifstream statm(pid == 0 ? std::string("/proc/self/statm")
                                 : "/proc/" + std::to_string(pid) + "/statm");
    size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) >> 20;
  }

  void Watch(double seconds, size_t megabytes, pid_t pid) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return done_; })) {
      const double ran =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const size_t held = ResidentMegabytes(pid);
      if (ran <= seconds && held <= megabytes) continue;
      std::fprintf(stderr, "%s: past its bound of %.1f s and %zu MiB: ran %.1f s, held %zu MiB\n",
                   what_.c_str(), seconds, megabytes, ran, held);
      if (pid == 0) std::abort();
      ::kill(pid, SIGKILL);
      return;
    }
  }

  const std::string what_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread watcher_;  // last: it uses the members above
};

}  // namespace pua

#endif  // PUA_TESTS_BOUNDS_H_
