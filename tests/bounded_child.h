// Work on hostile input run where it cannot take the machine: in a child
// process with a bound on its memory and its time, so that a fault that
// would take gigabytes or never end fails a test fast instead.
//
// For test programs only: fork() copies the caller as it stands, so call it
// with no other thread running.
#ifndef PUA_TESTS_BOUNDED_CHILD_H_
#define PUA_TESTS_BOUNDED_CHILD_H_

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace pua::testing {

// Runs `work` in a child process that may map `memory` bytes more than this
// process has mapped, and may take `seconds`: what `work` returned, or why
// the child did not finish ("exception: ...", "killed by signal 14"). Work
// on hostile input that would take the machine's memory or time fails fast
// there. `work` uses no assertions: the child reports nothing else.
inline std::string InBoundedChild(size_t memory, unsigned seconds,
                                  const std::function<std::string()>& work) {
#ifdef __EMSCRIPTEN__
  // The web build's tests run under node, which has no processes to fork:
  // the work runs here, unbounded (the desktop's run bounds it), and what
  // it changes stays.
  (void)memory, (void)seconds;
  try {
    return work();
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  }
#endif
#if defined(__SANITIZE_ADDRESS__)
  memory += size_t{1} << 30;  // the sanitizer's quarantine and shadow
#endif
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return "no child";
  }
  if (pid == 0) {
    ::close(fds[0]);
    size_t pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const rlim_t limit = pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) + memory;
    const struct rlimit bound = {limit, limit};
    ::setrlimit(RLIMIT_AS, &bound);
    ::alarm(seconds);
    std::string answer;
    try {
      answer = work();
    } catch (const std::exception& e) {
      answer = std::string("exception: ") + e.what();
    }
    for (size_t at = 0; at < answer.size();) {
      const ssize_t n = ::write(fds[1], answer.data() + at, answer.size() - at);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) at += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return answer;
}

}  // namespace pua::testing

#endif  // PUA_TESTS_BOUNDED_CHILD_H_
