/*
 * Checks the way from a quest file's bytes to the blocks a location runs. DecodeQuestBytes cuts
 * the bytes at the first zero byte and settles on Windows-1251 text, SplitQuestText breaks text
 * into lines, and QuestText keeps the lines with a label table that lookups read. The table is
 * built by a separate call, so each test that looks up a found label sets or loads the text first
 * and then calls BuildLabelTable. The tests at the end go through real files in a temporary folder
 * and also check what a failed load leaves behind.
 */
#include "engine/source/quest_text.h"
#include "tests/engine/file_kinds.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pua {
namespace {

// The input is a std::string, not a C string, so that a case can carry a zero byte with its length
// given.
struct SplitCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

// A break closes a line, so text after the last break makes one more line and an empty rest makes
// none: "a\n" is one line, "\n\na" is three. CR LF is taken as a pair before a lone CR or LF, so
// "a\r\r\nb" has two breaks and gives "a", "", "b".
TEST(SplitQuestText, BreaksAndZeroByte) {
  const SplitCase cases[] = {
      {"empty", "", {}},
      {"no final break", "a\nb", {"a", "b"}},
      {"final break adds no line", "a\n", {"a"}},
      {"CR LF is one break", "a\r\nb\r\n", {"a", "b"}},
      {"LF CR is two", "a\n\rb", {"a", "", "b"}},
      {"lone CR", "a\rb\r", {"a", "b"}},
      {"kinds of break mixed", "a\rb\nc\r\nd\r\re\n\nf", {"a", "b", "c", "d", "", "e", "", "f"}},
      {"CR before CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"empty lines kept", "\n\na", {"", "", "a"}},
      {"zero byte ends the text", std::string("a\nb\0c\nd", 7), {"a", "b"}},
      {"only a zero byte", std::string("\0", 1), {}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitQuestText(c.bytes), c.lines);
  }
}

// Makes a text ready for lookups. The order matters: the table is built from the lines that
// SetText has just stored.
QuestText Indexed(std::string_view bytes) {
  QuestText t;
  t.SetText(std::string(bytes));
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
  // A later duplicate can't be found by name but keeps its entry, so the table has eight labels
  // for eight label lines. The stored text is trimmed and still has its colon.
  ASSERT_EQ(t.Labels().size(), 8u);
  EXPECT_EQ(t.Labels()[1].text, ":hall");
  EXPECT_EQ(t.Labels()[1].line, 1);
  EXPECT_EQ(t.Labels()[5].line, 5);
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

// Binary mode keeps CR LF and every other byte as stored, which the byte-for-byte comparison below
// depends on.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Being well-formed UTF-8 is not enough to be read as UTF-8. The bytes C5 B8 are "Её" in
// Windows-1251 and also one valid UTF-8 character, but Windows-1251 has no such character, so the
// automatic choice must leave them alone.
TEST(DecodeQuestBytes, WindowsTextIsNeverTakenForUtf8) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"да", "\xE4\xE0"},
      {"я", "\xFF"},
      {"Её, well-formed UTF-8 of a character Windows-1251 lacks", "\xC5\xB8"},
      {"Её in code", "println('\xC5\xB8')\n"},
      {"one-letter words", "p('\xE2 \xE8 \xF1')"},
      {"a Cyrillic label", ":\xED\xE0\xF7\xE0\xEB\xEE\r\nendl\r\n"},
      {"a few words in ASCII code",
       ":start\nprintln(\"Hello\")\nset(\"\xF5\xEE\xE4\", 1)\nbtnl(\"hall\", "
       "\"\xC8\xE4\xF2\xE8\")\n"},
      {"Cyrillic at the very end", "x = '\xFE'"},
  };
  // The example quest and every Windows-1251 fixture of the tree (those
  // saved in UTF-8 on purpose have "utf8" in their names).
  const std::filesystem::path tree = PUA_SOURCE_DIR;
  cases.push_back({"lodge.pua", ReadBytes(tree / "examples" / "lodge.pua")});
  for (const char* folder : {"fuzz/corpus/quest_text", "fuzz/corpus/quest_check",
                             "fuzz/corpus/engine", "tests/tools/data"}) {
    // The iterator doesn't enter subfolders, and it throws if the folder is missing, so a moved
    // fixture folder fails the test instead of quietly shrinking it.
    for (const auto& entry : std::filesystem::directory_iterator(tree / folder)) {
      if (entry.path().filename().string().find("utf8") != std::string::npos) continue;
      cases.push_back({entry.path().string(), ReadBytes(entry.path())});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuestBytes q = DecodeQuestBytes(c.bytes, QuestEncoding::kAuto);
    EXPECT_FALSE(q.from_utf8);
    // With no zero byte find gives npos, and substr then takes the whole text.
    EXPECT_EQ(q.text, c.bytes.substr(0, c.bytes.find('\0')));
    EXPECT_TRUE(q.lost.empty());
  }
}

// The automatic choice weighs what conversion would lose. "дом 中 😀" keeps three letters and loses
// two characters, so it is converted; "中文ж" keeps one and loses two, so its bytes stay. A
// byte-order mark settles the matter even before malformed bytes, and a forced encoding skips the
// weighing.
TEST(DecodeQuestBytes, Utf8IsConverted) {
  struct Case {
    const char* name;
    std::string bytes;
    QuestEncoding encoding;
    std::string text;
    bool from_utf8;
    std::vector<size_t> lost;  // offsets in `text`
  };
  // Offsets count bytes of the converted text: in "p('дом ? ?')" the letters take bytes 3 to 5, so
  // the marks are at 7 and 9. In the last case the FF after the zero byte is cut off before the
  // encoding is judged and so reports nothing lost.
  const Case cases[] = {
      {"Cyrillic",
       ":начало\np('Ёж')\n",
       QuestEncoding::kAuto,
       ":\xED\xE0\xF7\xE0\xEB\xEE\np('\xA8\xE6')\n",
       true,
       {}},
      {"a byte-order mark, ASCII after it",
       "\xEF\xBB\xBF:start\n",
       QuestEncoding::kAuto,
       ":start\n",
       true,
       {}},
      {"a byte-order mark before malformed text",
       "\xEF\xBB\xBF\xE4\xE0",
       QuestEncoding::kAuto,
       "??",
       true,
       {0, 1}},
      {"lost characters become '?'",
       "p('дом 中 😀')",
       QuestEncoding::kAuto,
       "p('\xE4\xEE\xEC ? ?')",
       true,
       {7, 9}},
      {"ASCII stays as it is", ":start\n", QuestEncoding::kAuto, ":start\n", false, {}},
      {"mostly lost characters: not worth reading as UTF-8",
       "p('中文ж')",
       QuestEncoding::kAuto,
       "p('中文ж')",
       false,
       {}},
      {"forced Windows-1251 keeps UTF-8 bytes",
       "\xEF\xBB\xBFж",
       QuestEncoding::kCp1251,
       "\xEF\xBB\xBFж",
       false,
       {}},
      {"forced UTF-8 on Windows-1251", "\xE4\xE0", QuestEncoding::kUtf8, "??", true, {0, 1}},
      {"forced UTF-8 drops the mark", "\xEF\xBB\xBFж", QuestEncoding::kUtf8, "\xE6", true, {}},
      {"a zero byte ends the text first",
       std::string("ж\0\xFF", 4),
       QuestEncoding::kAuto,
       "\xE6",
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuestBytes q = DecodeQuestBytes(c.bytes, c.encoding);
    EXPECT_EQ(q.text, c.text);
    EXPECT_EQ(q.from_utf8, c.from_utf8);
    std::vector<size_t> lost;
    for (const LostCharacter& l : q.lost) lost.push_back(l.at);
    EXPECT_EQ(lost, c.lost);
    EXPECT_EQ(q.ended_at_zero, c.bytes.find('\0') != std::string::npos);
  }
}

// The process id and the test's name make the folder its own, so test processes running side by
// side don't overwrite each other's files.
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
    // The stream is a temporary that is closed at the end of this statement, so the bytes are on
    // disk before the path is returned to a loader.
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

// The byte-order mark has to go before labels are looked for, or the first line would not start
// with its colon. The same kind of text without a mark keeps its UTF-8 bytes when Windows-1251 is
// forced.
TEST_F(QuestFileTest, Utf8FileIsReadInWindows1251) {
  QuestText t;
  t.LoadQuestText(Write("utf8.pua", "\xEF\xBB\xBF:зал\r\nprintln('Ёлка')\r\n"));
  t.BuildLabelTable();
  EXPECT_EQ(t.QuestLines(), (Lines{":\xE7\xE0\xEB", "println('\xA8\xEB\xEA\xE0')"}));
  EXPECT_EQ(t.FindLocation("\xE7\xE0\xEB"), 0);
  t.LoadQuestText(Write("forced.pua", ":зал\n"), QuestEncoding::kCp1251);
  EXPECT_EQ(t.QuestLines(), Lines{":зал"});
  QuestBytes q =
      ReadQuestFile(Write("zero.pua", std::string(":a\n\0rest", 8)), QuestEncoding::kAuto);
  EXPECT_EQ(q.text, ":a\n");
  EXPECT_TRUE(q.ended_at_zero);
}

// A load either succeeds or changes nothing: after each failure the old line and the old
// generation number must still be there. The message gives the path with its ".." steps resolved,
// so "x/../missing.pua" is reported as "missing.pua" though no folder x exists.
TEST_F(QuestFileTest, FailedLoadKeepsTextAndNamesFullPath) {
  QuestText t;
  t.LoadQuestText(Write("one.pua", ":one\n"));
  uint64_t generation = t.Generation();
  std::filesystem::create_directories(dir_ / "folder.pua");
  std::string fifo = (dir_ / "fifo.pua").string();
  // A plain open of a FIFO for reading waits for a writer, and none comes here, so a loader that
  // did not look at the kind of file first would hang.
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
    if (!kFifosAreReal && c.path == fifo) continue;
    SCOPED_TRACE(c.path);
    try {
      t.LoadQuestText(c.path);
      // Without this a load that wrongly succeeds would skip the message check.
      ADD_FAILURE() << "no error";
    } catch (const QuestFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(t.QuestLines(), Lines{":one"});
    EXPECT_EQ(t.Generation(), generation);
  }
}

// The working folder belongs to the whole process, so it is saved first and put back at the end.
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
  // This must come before TearDown deletes the folder, or the process would be left in a folder
  // that no longer exists.
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace pua
