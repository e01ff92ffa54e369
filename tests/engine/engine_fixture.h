// A quest over a headless page, started as the player starts one, for tests
// of the script functions and the quest flow.
#ifndef PUA_TESTS_ENGINE_ENGINE_FIXTURE_H_
#define PUA_TESTS_ENGINE_ENGINE_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/quest/quest.h"
#include "view/headless/headless_page.h"

namespace pua {

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : quest_(page_, "/opt/player/") {
    quest_.InitScriptHost();
    quest_.RegisterScriptFunctions();
    page_.SetBeforeNavigate([this](const std::string& url, bool& cancel) {
      quest_.HandleNavigation(url, cancel);
    });
    quest_.host().on_script_error = [this](const ScriptError& e) { errors_.push_back(e); };
    dir_ = std::filesystem::temp_directory_path() /
           ("pua-engine-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  ~EngineTest() override { std::filesystem::remove_all(dir_); }

  // Writes a quest file (Windows-1251 bytes) and returns its path.
  std::string WriteQuest(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void Open(const std::string& bytes) { quest_.OpenQuest(WriteQuest("quest.pua", bytes)); }
  // Runs Lua in the quest's state, as a statement.
  void Lua(const std::string& code) { quest_.host().RunStatement(code); }
  std::string Global(const std::string& name) { return quest_.host().GetGlobalText(name); }
  std::vector<std::string> LiveTargets() {
    std::vector<std::string> out;
    for (const HeadlessPage::Link& l : page_.LiveLinks()) out.push_back(l.written);
    return out;
  }

  HeadlessPage page_;
  Quest quest_;
  std::vector<ScriptError> errors_;
  std::filesystem::path dir_;
};

}  // namespace pua

#endif  // PUA_TESTS_ENGINE_ENGINE_FIXTURE_H_
