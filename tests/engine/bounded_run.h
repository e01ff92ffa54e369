// A bound on the time and memory of a test's work on hostile input: the work
// runs in a child process, killed when it takes longer than its time, and
// refused memory past its bound, so that a case that would run for minutes
// or take the machine's memory fails in seconds instead. The child runs
// only the work: it sees the test's memory as it was, and whatever it
// changes is lost with it, so the test checks the results itself afterwards
// (fast, once the bound holds).
#ifndef PUA_TESTS_ENGINE_BOUNDED_RUN_H_
#define PUA_TESTS_ENGINE_BOUNDED_RUN_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>

namespace pua {

// Succeeds when `work` returns within `seconds`, using at most `memory`
// bytes more than the test had (not bounded under AddressSanitizer, which
// reserves its shadow memory up front).
inline ::testing::AssertionResult RunsWithin(unsigned seconds, size_t memory,
                                             const std::function<void()>& work) {
#ifdef __EMSCRIPTEN__
  // Under node (the web build's tests) there is no child to bound: the work
  // runs here, its memory unbounded, and its time is checked once it ends.
  (void)memory;
  const auto start = std::chrono::steady_clock::now();
  try {
    work();
  } catch (const std::bad_alloc&) {
    return ::testing::AssertionFailure() << "ran out of memory";
  } catch (...) {
    return ::testing::AssertionFailure() << "threw";
  }
  if (std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds))
    return ::testing::AssertionFailure() << "took longer than " << seconds << " s";
  return ::testing::AssertionSuccess();
#endif
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
  if (pid == 0) {
    ::alarm(seconds);
#ifndef __SANITIZE_ADDRESS__
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t bound = pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) + memory;
    const rlimit limit{bound, bound};
    ::setrlimit(RLIMIT_AS, &limit);
#else
    (void)memory;
#endif
    try {
      work();
    } catch (const std::bad_alloc&) {
      std::_Exit(3);
    } catch (...) {
      std::_Exit(2);
    }
    std::_Exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
    return ::testing::AssertionFailure() << "took longer than " << seconds << " s";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
    return ::testing::AssertionFailure() << "took more than " << (memory >> 20) << " MB";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
    return ::testing::AssertionFailure() << "threw";
  return ::testing::AssertionFailure() << "ended with status " << status;
}

}  // namespace pua

#endif  // PUA_TESTS_ENGINE_BOUNDED_RUN_H_
