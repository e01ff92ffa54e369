/*
 * Opens small quests and plays them by clicks and navigation, then compares Lua globals, page text
 * and live links with what the moves should leave. On a move previous_loc takes the old
 * current_loc, the block named by common_loc runs, and only then does current_loc become the
 * target and the target's block run. The Lua state and the page carry over from one quest to the
 * next, so several tests open a second quest on purpose to see what is reset and what stays.
 */
#include "engine/quest/quest.h"

#include "tests/engine/engine_fixture.h"

namespace pua {
namespace {

using FlowTest = EngineTest;

// A quest whose blocks log the location globals as they run.
const char kLogQuest[] =
    ":start\n"
    "log = ''\n"
    "btnl('hall', 'Hall')\n"
    "endl\n"
    ":common\n"
    "log = log .. 'c(' .. previous_loc .. ',' .. current_loc .. ') '\n"
    "btnl('inventory', 'Inventory')\n"
    ":hall\n"
    "log = log .. 'hall(' .. previous_loc .. ',' .. current_loc .. ') '\n"
    "btnl('yard', 'Yard')\n"
    "btnl('nowhere', 'Nowhere')\n"
    ":yard\n"
    "log = log .. 'yard(' .. previous_loc .. ',' .. current_loc .. ') '\n"
    ":inventory\n"
    "p('bag')\n";

TEST_F(FlowTest, OpeningResetsGlobalsAndRunsTheOpeningBlock) {
  Lua("current_loc = 'x' previous_loc = 'y' common_loc = 'z' keep = 1");
  Open(
      ":start\nprintln('hello')\nseen = current_loc .. '|' .. previous_loc .. '|' .. common_loc\n");
  // The opening block builds this text itself, so the reset has to come before the block runs: two
  // empty names around the bars, then the default common.
  EXPECT_EQ(Global("seen"), "||common");
  EXPECT_EQ(Global("keep"), "1");  // other globals live on
  EXPECT_EQ(page_.Text(), "hello");
}

TEST_F(FlowTest, Utf8QuestRunsOnWindows1251Bytes) {
  // The same quest in both encodings leaves the same globals: names, values
  // and location names are Windows-1251 bytes either way.
  const std::string utf8 =
      ":начало\nset('свеча', 'горит')\nslen = #get('свеча')\nbtnl('погреб', 'Вниз')\nendl\n"
      ":погреб\nhere = current_loc\n";
  // The second pass puts a UTF-8 byte order mark before the same text, which must not hide the
  // first label.
  for (const std::string& bytes : {utf8, "\xEF\xBB\xBF" + utf8}) {
    quest_.OpenQuest(WriteQuest("quest.pua", bytes));
    EXPECT_EQ(Global("_241226229247224"), "\xE3\xEE\xF0\xE8\xF2");  // свеча: горит
    // The value has five letters, which take ten bytes in UTF-8, so a length of 5 shows that the
    // text was converted before Lua saw it.
    EXPECT_EQ(Global("slen"), "5");
    ASSERT_TRUE(page_.Click("\xEF\xEE\xE3\xF0\xE5\xE1"));
    EXPECT_EQ(Global("here"), "\xEF\xEE\xE3\xF0\xE5\xE1");
  }
}

TEST_F(FlowTest, MovesKeepTheLocationGlobals) {
  Open(kLogQuest);
  ASSERT_TRUE(page_.Click("hall"));
  ASSERT_TRUE(page_.Click("yard"));
  // On the first move the common block sees both names empty, then hall sees itself as current. On
  // the second, previous_loc is already hall when the common block runs, but current_loc is still
  // hall too. It becomes yard only for the yard block.
  EXPECT_EQ(Global("log"), "c(,) hall(,hall) c(hall,hall) yard(hall,yard) ");
  EXPECT_EQ(Global("current_loc"), "yard");
  EXPECT_EQ(Global("previous_loc"), "hall");
  // Only the common block's newest inventory link is live.
  EXPECT_EQ(LiveTargets(), (std::vector<std::string>{"inventory"}));
  EXPECT_NE(page_.Text().find("Hall"), std::string::npos);  // inert captions stay
}

// A move to a missing location still updates both globals and runs the common block. Unlike a move
// to a real location, it leaves the older links live.
TEST_F(FlowTest, LinkToNowhere) {
  Open(kLogQuest);
  ASSERT_TRUE(page_.Click("hall"));
  std::string before = page_.Html();
  std::vector<std::string> live = LiveTargets();
  ASSERT_TRUE(page_.Click("nowhere"));
  EXPECT_EQ(Global("previous_loc"), "hall");
  EXPECT_EQ(Global("current_loc"), "nowhere");
  EXPECT_NE(Global("log").find("c(hall,hall) "), std::string::npos);
  // Earlier links stay live; the common block's output is appended.
  live.push_back("inventory");
  EXPECT_EQ(LiveTargets(), live);
}

TEST_F(FlowTest, WithoutCommonOnlyTheTargetRuns) {
  Open(":start\nbtn('a', 'A')\nendl\n:a\nran = (ran or '') .. 'a'\n");
  ASSERT_TRUE(page_.Click("a"));
  // Each run of the block would add a letter, so a single one shows that it ran once.
  EXPECT_EQ(Global("ran"), "a");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(FlowTest, CommonLocChangedByTheQuest) {
  struct Case {
    const char* set;
    // What one click on the link leaves in the log: the block chosen by common_loc first, then the
    // target. A name without a block adds nothing.
    const char* log;
  } cases[] = {
      {"common_loc = 'other'", "o a "},
      {"common_loc = 'none'", "a "},
      {"common_loc = nil", "e a "},  // proc(nil): the location with the empty name
      {"common_loc = {}", "e a "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // The assignment sits inside the opening block because opening a quest sets common_loc back to
    // common, which would undo a value given earlier.
    Open(std::string(":start\nlog = ''\n") + c.set +
         "\nbtn('a', 'A')\nendl\n:common\nlog = log .. 'c '\n:other\nlog = log .. 'o '\n"
         ":\nlog = log .. 'e '\n:a\nlog = log .. 'a '\n");
    ASSERT_TRUE(page_.Click("a"));
    EXPECT_EQ(Global("log"), c.log);
  }
}

TEST_F(FlowTest, NavigationToTheBlankPageProceeds) {
  Open(":start\nlog = 'o'\n:common\nlog = log .. 'c'\n");
  // A false result means the quest did not take the address as a move, so the log stays at the
  // opening block's letter.
  EXPECT_FALSE(page_.Navigate("about:blank"));
  EXPECT_EQ(Global("log"), "o");
  // Removing both whole copies of about:blank leaves the pieces "about:" and "blank", which join
  // into a new about:blank. It is not stripped again and counts as a location name.
  EXPECT_TRUE(page_.Navigate("about:blankabout:about:blankblank"));  // strips to about:blank
  EXPECT_EQ(Global("current_loc"), "about:blank");
}

TEST_F(FlowTest, ImagesPointAtTheApplicationFolder) {
  Open(
      ":start\np('<img src=\"pics/a.gif\"><img src=\"file:///srv/y.gif\">')\nbtn('b', 'B')\n:b\n"
      "p('<img src=\"c.gif\">')\n");
  // The relative source gets the application folder in front, while the one that already has a
  // scheme is left alone.
  EXPECT_EQ(page_.ImageSources(),
            (std::vector<std::string>{"/opt/player/pics/a.gif", "file:///srv/y.gif"}));
  ASSERT_TRUE(page_.Click("b"));
  EXPECT_EQ(page_.ImageSources().back(), "/opt/player/c.gif");
}

TEST_F(FlowTest, SecondQuestOnTheSamePageAndState) {
  Open(":start\np('one ')\nbtn('x', 'X')\nmark = 1\n");
  quest_.OpenQuest(WriteQuest("two.pua", ":start\np('two')\nendl\n:x\nwhere = 'two'\n"));
  EXPECT_EQ(page_.Text(), "one Xtwo");                        // appended: the stream was open
  EXPECT_EQ(LiveTargets(), (std::vector<std::string>{"x"}));  // old links stay live
  EXPECT_EQ(Global("mark"), "1");
  ASSERT_TRUE(page_.Click("x"));  // looked up in the new quest
  EXPECT_EQ(Global("where"), "two");
}

TEST_F(FlowTest, SecondQuestAfterClsStartsAFreshPage) {
  // cls comes last here, so the clearing is still pending when the next quest makes its first
  // write.
  Open(":start\np('one')\ncls()\n");
  quest_.OpenQuest(WriteQuest("two.pua", ":start\np('two')\n"));
  EXPECT_EQ(page_.Text(), "two");
}

TEST_F(FlowTest, MissingFileKeepsThePreviousQuest) {
  Open(":start\nbtn('a', 'A')\nendl\n:a\nran = 1\n");
  ASSERT_TRUE(page_.Click("a"));
  std::string missing = (dir_ / "missing.pua").string();
  try {
    quest_.OpenQuest(missing);
    // Without this line the test would pass silently if no exception came.
    ADD_FAILURE() << "no error";
  } catch (const QuestFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + missing + "\". No such file or directory");
  }
  // The click had made this "a", so the empty value shows that the globals are reset before the
  // file is read, even when reading fails.
  EXPECT_EQ(Global("current_loc"), "");
  EXPECT_EQ(Global("previous_loc"), "");
  EXPECT_EQ(Global("common_loc"), "common");
  EXPECT_EQ(quest_.text().FindLocation("a"), 3);
}

TEST_F(FlowTest, QuestFolderBecomesTheCurrentDirectory) {
  std::filesystem::create_directories(dir_ / "sub");
  { std::ofstream(dir_ / "sub" / "lib.lua") << "from_lib = 'yes'\n"; }
  std::string path = WriteQuest("sub/q.pua", ":start\ndofile('lib.lua')\n");
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  // The relative path has to be made absolute before the directory changes, or it would be looked
  // up inside sub. That is why the returned path is the one to open.
  std::string full = EnterQuestFolder("sub/q.pua");
  EXPECT_EQ(full, path);
  EXPECT_EQ(std::filesystem::current_path(), dir_ / "sub");
  quest_.OpenQuest(full);
  EXPECT_EQ(Global("from_lib"), "yes");
  // The current directory belongs to the whole process, so it is put back for the tests that
  // follow.
  std::filesystem::current_path(old);
}

}  // namespace
}  // namespace pua
