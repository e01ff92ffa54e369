#include "engine/quest_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace pua {
namespace {

struct SplitCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

TEST(SplitQuestText, BreaksAndZeroByte) {
  const SplitCase cases[] = {
      {"empty", "", {}},
      {"no final break", "a\nb", {"a", "b"}},
      {"final break adds no line", "a\n", {"a"}},
      {"CR LF is one break", "a\r\nb\r\n", {"a", "b"}},
      {"LF CR is two", "a\n\rb", {"a", "", "b"}},
      {"lone CR", "a\rb\r", {"a", "b"}},
      {"empty lines kept", "\n\na", {"", "", "a"}},
      {"zero byte ends the text", std::string("a\nb\0c\nd", 7), {"a", "b"}},
      {"only a zero byte", std::string("\0", 1), {}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitQuestText(c.bytes), c.lines);
  }
}

QuestText Indexed(std::string_view bytes) {
  QuestText t;
  t.SetText(bytes);
  t.BuildLabelTable();
  return t;
}

TEST(QuestText, LabelsAndLookups) {
  QuestText t = Indexed(
      ":start\n"          // 0
      "  :hall  \n"       // 1
      ":yard\t\n"         // 2
      ": hall\n"          // 3
      ":hall -- entry\n"  // 4
      ":hall\n"           // 5 duplicate
      ":\n"               // 6 empty name
      ":old mill\n");     // 7
  struct Case {
    const char* name;
    int32_t line;
  } cases[] = {
      {"start", 0}, {"hall", 1},     {"yard", 2},  {" hall", 3}, {"hall -- entry", 4},
      {"", 6},      {"old mill", 7}, {"Hall", -1}, {"mill", -1}, {"hall ", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("name '") + c.name + "'");
    EXPECT_EQ(t.FindLocation(c.name), c.line);
  }
  ASSERT_EQ(t.Positions().size(), 8u);
  EXPECT_EQ(t.Positions()[1].Name, ":hall");
  EXPECT_EQ(t.Positions()[1].Line, 1);
  EXPECT_EQ(t.Positions()[5].Line, 5);
}

TEST(QuestText, EmptyTableFindsNothing) {
  QuestText t;
  EXPECT_EQ(t.FindLocation(""), -1);
  t.SetText(":a\n");
  EXPECT_EQ(t.FindLocation("a"), -1);  // not indexed yet
}

TEST(QuestText, Blocks) {
  struct Case {
    const char* name;
    const char* text;
    int32_t line;
    Lines block;
  } cases[] = {
      {"up to next label", ":a\nx=1\n  y=2\n:b\nz\n", 0, {"x=1", "  y=2"}},
      {"endl ends, blanks around it", ":a\nx\n  endl \ny\n", 0, {"x"}},
      {"ENDL, endl; and end do not end",
       ":a\nENDL\nendl;\nend\nx\n",
       0,
       {"ENDL", "endl;", "end", "x"}},
      {"empty and blank lines dropped, not ending", ":a\nx\n\n \t \ny\n", 0, {"x", "y"}},
      {"next line is a label", ":a\n:b\nx\n", 0, {}},
      {"last line of file", "x\n:a", 1, {}},
      {"first line never runs nor ends", "endl\nx\nendl\ny\n", 0, {"x"}},
      {"first line code", "print(1)\nx\n:a\n", 0, {"x"}},
      {"indentation kept untrimmed", ":a\n\tx = 1  \n", 0, {"\tx = 1  "}},
      {"label block", ":a\nx\nendl\n:b\ny\nendl\n", 3, {"y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuestText t = Indexed(c.text);
    EXPECT_EQ(t.GatherBlock(c.line), c.block);
  }
}

TEST(QuestText, BlockLinesMapIntoTheFile) {
  QuestText t = Indexed(":a\nx\n\ny\nendl\n");
  EXPECT_EQ(t.GatherBlockLines(0), (std::vector<int32_t>{1, 3}));
}

class QuestFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("pua-text-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(QuestFileTest, LoadReplacesLinesAndLabels) {
  QuestText t;
  t.LoadQuestText(Write("one.pua", ":one\r\nx\r\n"));
  t.BuildLabelTable();
  EXPECT_EQ(t.FindLocation("one"), 0);
  t.LoadQuestText(Write("two.pua", "\n:two\n"));
  t.BuildLabelTable();
  EXPECT_EQ(t.FindLocation("one"), -1);
  EXPECT_EQ(t.FindLocation("two"), 1);
  EXPECT_EQ(t.QuestLines(), (Lines{"", ":two"}));
}

TEST_F(QuestFileTest, FailedLoadKeepsTextAndNamesFullPath) {
  QuestText t;
  t.LoadQuestText(Write("one.pua", ":one\n"));
  uint64_t generation = t.Generation();
  std::filesystem::create_directories(dir_ / "folder.pua");
  std::string fifo = (dir_ / "fifo.pua").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {(dir_ / "missing.pua").string(),
       "Cannot open file \"" + (dir_ / "missing.pua").string() + "\". No such file or directory"},
      {(dir_ / "x" / ".." / "missing.pua").string(),
       "Cannot open file \"" + (dir_ / "missing.pua").string() + "\". No such file or directory"},
      {(dir_ / "folder.pua").string(),
       "Cannot open file \"" + (dir_ / "folder.pua").string() + "\". Is a directory"},
      {fifo, "Cannot open file \"" + fifo + "\". Not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      t.LoadQuestText(c.path);
      ADD_FAILURE() << "no error";
    } catch (const QuestFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(t.QuestLines(), Lines{":one"});
    EXPECT_EQ(t.Generation(), generation);
  }
}

TEST_F(QuestFileTest, RelativePathIsReportedInFull) {
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  QuestText t;
  try {
    t.LoadQuestText("nope.pua");
    ADD_FAILURE() << "no error";
  } catch (const QuestFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + (dir_ / "nope.pua").string() +
                                         "\". No such file or directory");
  }
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace pua
