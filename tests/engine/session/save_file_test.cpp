// Save files on disk: written whole or appended to, and what reading one
// tells of it.
#include "engine/session/save_file.h"
#include "tests/engine/file_kinds.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pua {
namespace {

namespace fs = std::filesystem;

class SaveFileTest : public ::testing::Test {
 protected:
  SaveFileTest() {
    dir_ = fs::temp_directory_path() /
           ("pua-save-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  ~SaveFileTest() override { fs::remove_all(dir_); }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

JournalEvent Open() {
  JournalEvent e;
  e.kind = JournalEvent::Kind::kOpen;
  e.text = "/q/q.pua";
  e.sha256 = "ab";
  return e;
}

JournalEvent Move(const std::string& target) {
  JournalEvent e;
  e.text = "about:blank" + target;
  e.digest = 7;
  return e;
}

JournalHeader HeaderOf(const std::vector<JournalEvent>& events) {
  JournalHeader h;
  h.quest = "q.pua";
  h.events = events.size();
  h.location = events.back().text;
  return h;
}

// After every update the file is the journal's text, byte for byte, whether
// the update appended the last event or wrote the file afresh.
TEST_F(SaveFileTest, AWriterKeepsTheFileTheJournalsText) {
  const std::string path = (dir_ / "s.puasave").string();
  SaveFileWriter writer(path);
  std::vector<JournalEvent> events{Open()};
  struct Step {
    const char* what;
    bool appended;  // else the journal was replaced
    size_t keep;    // events kept of the journal before
    const char* target;
  };
  const Step steps[] = {
      {"the first open", true, 0, nullptr},
      {"a move", true, 1, "a"},
      {"another", true, 2, "b"},
      {"back a move", false, 2, nullptr},
      {"a move after it", true, 2, "c"},
      {"a load of a longer journal", false, 3, "d"},
      {"a move after that", true, 4, "e"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.keep > 0) events.resize(step.keep);
    if (step.target) events.push_back(Move(step.target));
    writer.Update(HeaderOf(events), events, step.appended);
    ASSERT_EQ(Read(path), JournalText(HeaderOf(events), events));
    EXPECT_EQ(Files(), std::vector<std::string>{"s.puasave"});
  }
  // Once let go of, the file is written afresh, whatever became of it.
  writer.Close();
  fs::remove(path);
  events.push_back(Move("f"));
  writer.Update(HeaderOf(events), events, true);
  EXPECT_EQ(Read(path), JournalText(HeaderOf(events), events));
}

// A file that cannot be written whole leaves what was there, and no file of
// its own beside it.
TEST_F(SaveFileTest, AWriteThatFailsLeavesWhatWasThere) {
  fs::create_directories(dir_ / "folder.puasave" / "inside");
  struct Case {
    const char* what;
    std::string path;
    const char* reason;
  } cases[] = {
      {"a folder in the way", (dir_ / "folder.puasave").string(), "Is a directory"},
      {"no such folder", (dir_ / "nowhere" / "s.puasave").string(), "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      WriteFileWhole(c.path, "text");
      ADD_FAILURE() << "written";
    } catch (const SaveFileError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write \"" + c.path + "\": " + c.reason);
    }
    EXPECT_EQ(Files(), std::vector<std::string>{"folder.puasave"});
    EXPECT_TRUE(fs::exists(dir_ / "folder.puasave" / "inside"));
  }
}

// A disk that fills up in the middle of an append (here: no file of the
// process may grow past a few bytes more): the line that went in is cut off
// again, so the file is the save of the moves before, whole, and the error
// names the reason.
TEST_F(SaveFileTest, AFailedAppendLeavesTheSaveItWas) {
  if (!kFileSizesAreBounded) GTEST_SKIP() << "no file size limit to write against";
  const std::string path = (dir_ / "s.puasave").string();
  SaveFileWriter writer(path);
  std::vector<JournalEvent> events{Open(), Move("a")};
  writer.Update(HeaderOf(events), events, true);
  const std::string before = Read(path);
  struct rlimit limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const struct rlimit kept = limit;
  void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = before.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  events.push_back(Move("b"));
  int error = 0;
  try {
    writer.Update(HeaderOf(events), events, true);
  } catch (const SaveFileError& e) {
    error = e.error;
  }
  ::setrlimit(RLIMIT_FSIZE, &kept);
  std::signal(SIGXFSZ, handler);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(Read(path), before);
  EXPECT_EQ(Files(), std::vector<std::string>{"s.puasave"});
  writer.Update(HeaderOf(events), events, true);  // room again
  EXPECT_EQ(Read(path), JournalText(HeaderOf(events), events));
}

// Reading tells what was left out of a save cut short, as both players
// tell it.
TEST_F(SaveFileTest, ReadingTellsOfASaveCutShort) {
  std::vector<JournalEvent> events{Open(), Move("a"), Move("b")};
  const std::string whole = JournalText(HeaderOf(events), events);
  const std::string path = (dir_ / "s.puasave").string();
  struct Case {
    const char* what;
    std::string bytes;
    size_t events;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"whole", whole, 3, {}},
      {"the last line cut short",
       whole.substr(0, whole.size() - 4),
       2,
       {"the last line of \"" + path + "\" was cut short and is left out",
        "\"" + path + "\" is cut short: it holds 2 of 3 events"}},
      {"the last line lost",
       whole.substr(0, whole.rfind('{')),
       2,
       {"\"" + path + "\" is cut short: it holds 2 of 3 events"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileWhole(path, c.bytes);
    const LoadedSave save = ReadSave(path);
    EXPECT_EQ(save.journal.events.size(), c.events);
    std::vector<std::string> told;
    for (const SaveWarning& w : save.warnings) told.push_back(w.Message(path));
    EXPECT_EQ(told, c.told);
  }
}

}  // namespace
}  // namespace pua
