// A home of the test program's own: HOME and every XDG folder a program
// writes to point into a fresh temporary folder for as long as the object
// lives, and everything in it is removed at the end. Every test program
// makes one before its first test (test_main.cpp, and the GUI tests' own
// mains), so that nothing a test starts (a player, a tool) reads or writes
// the home of the person running the tests, and test programs that run side
// by side never share one.
//
// Not thread-safe: make it in main, before any thread starts.
#ifndef PUA_TESTS_PRIVATE_HOME_H_
#define PUA_TESTS_PRIVATE_HOME_H_

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace pua::testing {

class PrivateHome {
 public:
  PrivateHome() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "pua-test-home-XXXXXX").string();
    if (ec || ::mkdtemp(pattern.data()) == nullptr) {
      std::perror("private home: cannot make a temporary folder");
      std::abort();  // a test that went on would use the real home
    }
    root_ = pattern;
    Set("HOME", "");
    Set("XDG_CONFIG_HOME", "/.config");
    Set("XDG_DATA_HOME", "/.local/share");
    Set("XDG_CACHE_HOME", "/.cache");
    Set("XDG_STATE_HOME", "/.local/state");
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;
  ~PrivateHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& root() const { return root_; }

 private:
  void Set(const char* var, const char* under) {
    const std::filesystem::path folder = root_.string() + under;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::setenv(var, folder.c_str(), 1);
  }

  std::filesystem::path root_;
};

}  // namespace pua::testing

#endif  // PUA_TESTS_PRIVATE_HOME_H_
