// What the end-to-end tests of pua-play share: pua-play run as a process in
// a folder of the test's own (with its standard input a file, or on a
// pseudo-terminal), bounded in time and in what it may write, and quests
// written there in Windows-1251 by the system's iconv.
#ifndef PUA_TESTS_TOOLS_PUA_PLAY_SUPPORT_H_
#define PUA_TESTS_TOOLS_PUA_PLAY_SUPPORT_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pua::testing {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string ToCp1251(const std::string& utf8) {
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP1251 in iconv");
  std::string out(utf8.size(), '\0');
  char* in_ptr = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) throw std::runtime_error("not Windows-1251: " + utf8);
  out.resize(out.size() - out_left);
  return out;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// The application folder of the pua-play under test.
inline std::string AppFolder() { return fs::canonical(PUA_PLAY).parent_path().string() + "/"; }

struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

// What a run of pua-play may take: it is killed after `seconds` (its status
// is then 128 + SIGKILL), and its writes past `file_size` bytes fail (when
// not 0), as on a full disk.
struct Bounds {
  unsigned seconds = 50;
  off_t file_size = 0;
};

// Runs pua-play in `cwd` with `args`, `input` as its standard input (a file,
// never a terminal).
inline Output RunPlay(const fs::path& cwd, const std::vector<std::string>& args,
                      const std::string& input, const char* exe = PUA_PLAY, Bounds bounds = {}) {
  fs::path io = cwd / ".io";
  fs::create_directories(io);
  std::ofstream(io / "in", std::ios::binary) << input;
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(exe)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int in = open((io / "in").c_str(), O_RDONLY);
    int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (bounds.file_size > 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the bound fails with EFBIG
      const rlimit limit{static_cast<rlim_t>(bounds.file_size),
                         static_cast<rlim_t>(bounds.file_size)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(exe, argv.data());
    _exit(127);
  }
  Output result;
  int wstatus = 0;
  for (int waited = 0; waitpid(pid, &wstatus, WNOHANG) == 0; ++waited) {
    if (waited == static_cast<int>(bounds.seconds) * 100) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      break;
    }
    usleep(10000);
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = ReadFile(io / "out");
  result.err = ReadFile(io / "err");
  fs::remove_all(io);
  return result;
}

// Runs pua-play on a terminal, typing `input`; returns what the terminal
// showed (the typed lines echoed among it), or nothing when the system has
// no pseudo-terminal to give.
inline std::optional<Output> RunPlayOnTerminal(const fs::path& cwd,
                                               const std::vector<std::string>& args,
                                               const std::string& input) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(PUA_PLAY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(PUA_PLAY, argv.data());
    _exit(127);
  }
  if (pid < 0) return std::nullopt;
  Output result;
  (void)!write(master, input.data(), input.size());
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      result.out.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: the child has gone and closed the terminal
    }
  }
  close(master);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  ReplaceAll(result.out, "\r\n", "\n");
  return result;
}

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "pua-play-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

  // Writes `text`; files named *.pua are written in Windows-1251, except
  // those whose name holds "utf8".
  void Write(const std::string& name, const std::string& text) const {
    fs::path file = path_ / name;
    fs::create_directories(file.parent_path());
    bool quest = file.extension() == ".pua" && name.find("utf8") == std::string::npos;
    std::ofstream(file, std::ios::binary) << (quest ? ToCp1251(text) : text);
  }

 private:
  fs::path path_;
};

// The example quest and its walkthrough, and a folder to play it in.
class ExampleTest : public ::testing::Test {
 protected:
  const fs::path examples_ = PUA_EXAMPLES;
  const std::string quest_ = (examples_ / "lodge.pua").string();
  const fs::path walkthrough_ = examples_ / "walkthrough.txt";
  Folder folder_;
};

}  // namespace pua::testing

#endif  // PUA_TESTS_TOOLS_PUA_PLAY_SUPPORT_H_
