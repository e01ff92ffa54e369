// End-to-end tests of pua-play: golden transcripts run as separate processes.
// Each case writes its quests (UTF-8 here, Windows-1251 on disk, converted by
// the system's iconv) into a fresh folder, runs pua-play with its arguments
// and standard input, and checks the exit status and what was written.
#include <gtest/gtest.h>

#include "tests/tools/pua_play_support.h"

namespace pua::testing {
namespace {

// ---------------------------------------------------------------------------
// Golden transcripts on small quests of the tests' own.

constexpr char kHall[] = R"(:start
println("Hall &amp;   yard")
btnl("hall", "Go to hall")
btnl("nowhere", "Go nowhere")
endl
:hall
println("You are in the hall.")
btnl("start", "Back")
endl
)";

// A second quest that does not clear the page and also has a :hall.
constexpr char kSecond[] = R"(:begin
println("Second quest.")
endl
:hall
println("The second hall.")
endl
)";

constexpr char kCyrillic[] = R"(:начало
println("Вы в начале.")
btnl("погреб", "Спуститься в погреб")
endl
:погреб
set("свеча", "горит")
println("Свеча " .. get("свеча") .. ".")
endl
)";

// Errors on lines 11, 15 and 19 of the file; the common block offers the
// three links again after every move.
constexpr char kBroken[] = R"(:start
proc("common")
endl
:common
btnl("broken", "Broken")
btnl("failing", "Failing")
btnl("подвал", "Подвал")
endl
:broken
println("never shown")
x = = 1
endl
:failing
println("before")
nothing()
println("after")
endl
:подвал
error("нет света")
endl
)";

// Blocks that call each other: a run-time error three procs deep, and a
// block that does not compile, with blank lines in both.
constexpr char kNested[] = R"(:start
btnl("deep", "Deep")
btnl("open", "Open")
:deep
proc("middle")
println("deep goes on")
btnl("open", "Open")
:middle

proc("inner")
:inner
-- a comment, and a blank line

x = missing + 1
:open
println("one"

println("two")
)";

// Links and procs to locations the quest does not have.
constexpr char kMissing[] = R"(:start
btnl("start2", "A misspelt link")
print('<a href="markup">In markup</a>')
proc("подвал")
)";

constexpr char kPictures[] = R"(:start
print('<img src="pics/a.png"><img src="file:///srv/b.png">')
btnl("hall", "<b>Go</b> in")
print('<a href="">no link</a>')
endl
:hall
endl
)";

// The same quest saved in UTF-8, with and without the byte-order mark.
const std::string kCyrillicUtf8 = kCyrillic;
const std::string kCyrillicUtf8Bom = "\xEF\xBB\xBF" + kCyrillicUtf8;

struct Case {
  std::string name{};
  std::vector<std::pair<std::string, std::string>> files{};  // name, UTF-8 text
  std::vector<std::string> args{};  // "{dir}" is the case's folder, the current directory
  std::string input{};              // standard input
  int status = 0;
  std::optional<std::string> out{};  // all of standard output, when given
  std::vector<std::string> out_has{};
  std::optional<std::string> err{};  // all of standard error, when given
  std::vector<std::string> err_has{};
  json json_has = json::object();  // fields of a --dump json object
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
  os << c.name << ": pua-play";
  for (const std::string& a : c.args) os << " '" << a << "'";
  if (!c.input.empty()) os << " <<< '" << c.input << "'";
  return os;
}

std::string Expand(std::string s, const fs::path& dir) {
  ReplaceAll(s, "{dir}", dir.string());
  ReplaceAll(s, "{app}", AppFolder());
  return s;
}

json Expand(json j, const fs::path& dir) {
  if (j.is_string()) return Expand(j.get<std::string>(), dir);
  for (auto& item : j) item = Expand(item, dir);
  return j;
}

class GoldenTest : public ::testing::TestWithParam<Case> {};

TEST_P(GoldenTest, Transcript) {
  const Case& c = GetParam();
  Folder folder;
  for (const auto& [name, text] : c.files) folder.Write(name, text);
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(Expand(a, folder.path()));

  Output got = RunPlay(folder.path(), args, c.input);
  SCOPED_TRACE("stdout:\n" + got.out + "\nstderr:\n" + got.err);
  EXPECT_EQ(got.status, c.status);
  if (c.out) {
    EXPECT_EQ(got.out, Expand(*c.out, folder.path()));
  }
  for (const std::string& part : c.out_has) {
    EXPECT_NE(got.out.find(Expand(part, folder.path())), std::string::npos) << part;
  }
  if (c.err) {
    EXPECT_EQ(got.err, Expand(*c.err, folder.path()));
  }
  for (const std::string& part : c.err_has) {
    EXPECT_NE(got.err.find(Expand(part, folder.path())), std::string::npos) << part;
  }
  if (!c.json_has.empty()) {
    json page = json::parse(got.out);
    for (const auto& [key, value] : c.json_has.items()) {
      EXPECT_EQ(page.at(key), Expand(value, folder.path())) << key;
    }
  }
}

std::vector<Case> Transcripts() {
  const std::pair<std::string, std::string> hall{"q.pua", kHall};
  return {
      {.name = "OpeningBlockAsText",
       .files = {hall},
       .args = {"{dir}/q.pua"},
       .out = "Hall & yard\nGo to hall\nGo nowhere\n",
       .err = ""},
      {.name = "ChooseAppendsAndMakesOldLinksInert",
       .files = {hall},
       .args = {"--choose", "hall", "--dump", "json", "q.pua"},
       .json_has = {{"text", "Hall & yard\nGo to hall\nGo nowhere\nYou are in the hall.\nBack"},
                    {"links", {{{"target", "about:blankstart"}, {"caption", "Back"}}}},
                    {"current_loc", "hall"},
                    {"previous_loc", ""},
                    {"common_loc", "common"}}},
      {.name = "ChooseAcceptsTheTargetAsThePageReportsIt",
       .files = {hall},
       .args = {"--choose", "about:blankhall", "q.pua"},
       .out_has = {"You are in the hall."}},
      {.name = "LinkToMissingLocationLeavesLinksLive",
       .files = {hall},
       .args = {"--choose", "nowhere", "--choose", "hall", "--dump", "json", "q.pua"},
       .json_has = {{"current_loc", "hall"}, {"previous_loc", "nowhere"}}},
      {.name = "InertLinkIsNotChosen",
       .files = {hall},
       .args = {"--choose", "hall", "--choose", "nowhere", "q.pua"},
       .status = 3,
       .out = "",
       .err = "pua-play: no live link has the target \"nowhere\"; the live links are:\n"
              "  1. \"start\": Back\n"},
      {.name = "NoLiveLinksAtAll",
       .files = {{"q.pua", ":start\nprintln('end')\n"}},
       .args = {"--choose", "hall", "q.pua"},
       .status = 3,
       .err = "pua-play: no live link has the target \"hall\"; the page has no live links\n"},
      {.name = "StopsAtTheFirstMissingTarget",
       .files = {hall},
       .args = {"--choose", "attic", "--choose", "hall", "q.pua"},
       .status = 3,
       .out = "",
       .err_has = {"\"attic\"", "  1. \"hall\": Go to hall\n  2. \"nowhere\": Go nowhere\n"}},
      {.name = "CyrillicTargets",
       .files = {{"q.pua", kCyrillic}},
       .args = {"--choose", "погреб", "--dump", "json", "q.pua"},
       .json_has = {{"text", "Вы в начале.\nСпуститься в погреб\nСвеча горит."},
                    {"current_loc", "погреб"},
                    {"previous_loc", ""}}},
      {.name = "MissingQuest",
       .args = {"absent.pua"},
       .status = 1,
       .out = "",
       .err = "Cannot open file \"{dir}/absent.pua\". No such file or directory.\n"},
      {.name = "OpenAppendsSecondQuestOldLinksStayLive",
       .files = {hall, {"two/second.pua", kSecond}},
       .args = {"--open", "two/second.pua", "--choose", "hall", "--dump", "json", "q.pua"},
       .json_has = {{"text",
                     "Hall & yard\nGo to hall\nGo nowhere\nSecond quest.\nThe second hall."},
                    {"links", json::array()},
                    {"current_loc", "hall"},
                    {"previous_loc", ""},
                    {"common_loc", "common"}}},
      {.name = "OpenRelativeToStartDirectoryNotQuestFolder",
       .files = {{"one/q.pua", kHall}, {"two/second.pua", kSecond}},
       .args = {"--open", "two/second.pua", "one/q.pua"},
       .out_has = {"Second quest."},
       .err = ""},
      {.name = "FailedOpenIsReportedAndPlayGoesOn",
       .files = {hall},
       .args = {"--choose", "hall", "--open", "absent.pua", "--choose", "start", "q.pua"},
       .status = 1,
       .out_has = {"You are in the hall.\nBack\nHall & yard"},
       .err = "Cannot open file \"{dir}/absent.pua\". No such file or directory.\n"},
      {.name = "StdinNumbersAndTargets",
       .files = {hall},
       .args = {"--dump", "json", "q.pua"},
       .input = "1\n\nstart\r\n2\n",
       .json_has = {{"current_loc", "nowhere"}, {"previous_loc", "start"}}},
      {.name = "StdinCyrillicTarget",
       .files = {{"q.pua", kCyrillic}},
       .args = {"q.pua"},
       .input = "погреб\n",
       .out = "Вы в начале.\nСпуститься в погреб\nСвеча горит.\n"},
      {.name = "StdinNumberOutOfRange",
       .files = {hall},
       .args = {"q.pua"},
       .input = "3\n",
       .status = 3,
       .out = "",
       .err_has = {"there is no live link number 3;", "2. \"nowhere\": Go nowhere"}},
      {.name = "StdinNumberZero",
       .files = {hall},
       .args = {"q.pua"},
       .input = "0\n",
       .status = 3,
       .err_has = {"there is no live link number 0;"}},
      {.name = "StdinHugeNumber",
       .files = {hall},
       .args = {"q.pua"},
       .input = "99999999999999999999999999\n",
       .status = 3,
       .err_has = {"there is no live link number "}},
      {.name = "StdinUnknownTarget",
       .files = {hall},
       .args = {"q.pua"},
       .input = "hall\nhall\n",
       .status = 3,
       .err_has = {"no live link has the target \"hall\""}},
      {.name = "ErrorsNameLocationAndQuestLine",
       .files = {{"q.pua", kBroken}},
       .args = {"--errors", "--choose", "broken", "--choose", "failing", "--choose", "подвал",
                "q.pua"},
       .err_has = {"q.pua:11: in location \"broken\": ", "q.pua:15: in location \"failing\": ",
                   "q.pua:19: in location \"подвал\": ", "нет света"}},
      {.name = "ErrorLinesAreFileLinesAndProcCallersAreNamed",
       .files = {{"q.pua", kNested}},
       .args = {"--errors", "--choose", "deep", "--choose", "open", "q.pua"},
       .err = "q.pua:14: in location \"inner\": attempt to perform arithmetic on global "
              "'missing' (a nil value)\n"
              "q.pua:10: called from location \"middle\"\n"
              "q.pua:5: called from location \"deep\"\n"
              "q.pua:18: in location \"open\": ')' expected (to close '(' at line 16) near "
              "'println'\n"},
      {.name = "MissingLocationsAreWarnings",
       .files = {{"q.pua", kMissing}},
       .args = {"--errors", "--choose", "start2", "--choose", "markup", "--dump", "json", "q.pua"},
       .err = "q.pua:4: warning: no location \"подвал\"\n"
              "q.pua:2: warning: no location \"start2\"\n"
              "q.pua: warning: no location \"markup\"\n",
       .json_has = {{"current_loc", "markup"}, {"previous_loc", "start2"}}},
      {.name = "FailOnErrorAfterThePlayEnds",
       .files = {{"q.pua", kBroken}},
       .args = {"--fail-on-error", "--choose", "failing", "--choose", "подвал", "q.pua"},
       .status = 5,
       .out_has = {"before\n"},
       .err_has = {"q.pua:15: in location \"failing\": ", "q.pua:19: in location \"подвал\": "}},
      {.name = "FailOnErrorWithoutErrors",
       .files = {hall},
       .args = {"--fail-on-error", "--choose", "hall", "q.pua"},
       .out_has = {"You are in the hall."},
       .err = ""},
      {.name = "FailOnErrorGivesWayToANoSuchLink",
       .files = {{"q.pua", kBroken}},
       .args = {"--fail-on-error", "--choose", "failing", "--choose", "absent", "q.pua"},
       .status = 3},
      {.name = "ErrorsAreSilentWithoutTheFlag",
       .files = {{"q.pua", kBroken}},
       .args = {"--choose", "broken", "--choose", "failing", "q.pua"},
       .out_has = {"before\n"},
       .err = ""},
      {.name = "JsonLinksAndImages",
       .files = {{"q.pua", kPictures}},
       .args = {"--dump", "json", "q.pua"},
       .json_has = {{"links", {{{"target", "about:blankhall"}, {"caption", "Go in"}}}},
                    {"images", {"{app}pics/a.png", "file:///srv/b.png"}},
                    {"current_loc", ""},
                    {"common_loc", "common"}}},
      {.name = "HtmlDump",
       .files = {{"q.pua", kCyrillic}},
       .args = {"--dump", "html", "--choose", "погреб", "q.pua"},
       .out_has = {"Вы в начале.", "Спуститься в погреб</a>", "Свеча горит."}},
      {.name = "QuestFolderIsTheCurrentDirectory",
       .files = {{"sub/q.pua", ":start\ndofile('lib.lua')\nprintln(from_lib)\n"},
                 {"sub/lib.lua", "from_lib = 'loaded next to the quest'\n"}},
       .args = {"sub/q.pua"},
       .out = "loaded next to the quest\n"},
      {.name = "TimeoutStopsABlockAndPlayGoesOn",
       .files = {{"q.pua",
                  ":start\nprintln('before')\nbtnl('loop', 'Loop')\nendl\n"
                  ":loop\nprintln('looping')\nwhile true do end\n"}},
       .args = {"--timeout", "0.2", "--errors", "--choose", "loop", "q.pua"},
       .status = 4,
       .out = "before\nLoop\nlooping\n",
       .err_has = {"stopped a block that ran for more than 0.2 s",
                   "q.pua:7: in location \"loop\": ", "script stopped"}},
      {.name = "TimeoutInTheOpeningBlock",
       .files = {{"q.pua", ":start\nprintln('a')\nwhile true do end\n"}},
       .args = {"--timeout", "0.1", "q.pua"},
       .status = 4,
       .out = "a\n"},
      {.name = "Utf8QuestPlaysAsItsWindowsTwin",
       .files = {{"q-utf8.pua", kCyrillicUtf8}},
       .args = {"--choose", "погреб", "--dump", "json", "q-utf8.pua"},
       .json_has = {{"text", "Вы в начале.\nСпуститься в погреб\nСвеча горит."},
                    {"current_loc", "погреб"}}},
      {.name = "Utf8QuestWithByteOrderMark",
       .files = {{"q-utf8.pua", kCyrillicUtf8Bom}},
       .args = {"--encoding", "utf-8", "--choose", "погреб", "q-utf8.pua"},
       .out = "Вы в начале.\nСпуститься в погреб\nСвеча горит.\n"},
      {.name = "EncodingForcedToWindows1251",
       .files = {{"q-utf8.pua", kCyrillicUtf8}},
       .args = {"--encoding", "cp1251", "--choose", "погреб", "q-utf8.pua"},
       .status = 3,
       .err_has = {"no live link has the target \"погреб\""}},
      {.name = "UsageBadEncoding",
       .files = {hall},
       .args = {"--encoding", "koi8-r", "q.pua"},
       .status = 2},
      {.name = "UsageBadTimeout",
       .files = {hall},
       .args = {"--timeout", "0", "q.pua"},
       .status = 2},
      {.name = "UsageTimeoutNotANumber",
       .files = {hall},
       .args = {"--timeout", "nan", "q.pua"},
       .status = 2},
      {.name = "UsageNoQuest", .status = 2, .out = ""},
      {.name = "UsageBadDumpFormat",
       .files = {hall},
       .args = {"--dump", "xml", "q.pua"},
       .status = 2},
      {.name = "UsageUnknownOption",
       .files = {hall},
       .args = {"--frobnicate", "q.pua"},
       .status = 2,
       .out = "",
       .err = "pua-play: The following argument was not expected: --frobnicate\n"
              "Try 'pua-play --help' for more information.\n"},
      {.name = "UsageTwoQuests", .files = {hall}, .args = {"q.pua", "q.pua"}, .status = 2},
      {.name = "UsageChooseWithoutTarget",
       .files = {hall},
       .args = {"q.pua", "--choose"},
       .status = 2},
      {.name = "Help",
       .args = {"--help"},
       .out_has = {"--choose TARGET", "--open PATH", "--dump FORMAT", "--errors", "QUEST",
                   "Exit status:", "  3  a chosen target", "\"current_loc\"", "--version"},
       .err = ""},
      {.name = "Version",
       .args = {"--version"},
       .out = "pua-play " PUA_VERSION "\nLicense MIT: see the file LICENSE.\n",
       .err = ""},
  };
}

// The first byte of `s` that would drive a terminal (a C0 control but tab
// and newline, DEL, or a C1 control in UTF-8), or npos.
size_t FirstControl(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return i;
    if (b == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0x80)
      return i;
  }
  return std::string::npos;
}

// Text of the quest's own reaches standard output and standard error with
// its control characters made U+FFFD (the page does that for its text),
// and the JSON dump keeps them exactly, as escapes.
TEST(PuaPlayTerminal, QuestTextDrivesNoTerminal) {
  // ESC, BEL, a carriage return, DEL and the C1 control that Windows-1251
  // has no letter for, in an error, a location name, link targets and a
  // location global; "\x1b" in the label is a raw byte of the file.
  const std::string quest =
      ":st\x1b"
      "art\n"
      "common_loc = 'c\\27[2J\\152\\127'\n"
      "btn('a\\27]0;t\\7', 'Go')\n"
      "error('boom\\27]0;pwned\\7\\r\\27[2J\\152\\127')\n";
  Folder folder;
  folder.Write("q.pua", quest);
  struct Run {
    std::vector<std::string> args;
    std::string input;
  } runs[] = {
      {{"--errors", "q.pua"}, ""},
      {{"--errors", "--dump", "html", "q.pua"}, ""},
      {{"--errors", "--dump", "json", "q.pua"}, ""},
      {{"--errors", "--choose", "elsewhere", "q.pua"}, ""},
      {{"--explore", "2", "--jobs", "1", "q.pua"}, ""},
  };
  for (const Run& run : runs) {
    std::ostringstream name;
    for (const std::string& a : run.args) name << a << ' ';
    SCOPED_TRACE(name.str());
    Output o = RunPlay(folder.path(), run.args, run.input);
    EXPECT_EQ(FirstControl(o.out), std::string::npos) << o.out;
    EXPECT_EQ(FirstControl(o.err), std::string::npos) << o.err;
    const std::string all = o.out + o.err;  // the explorer reports on standard output
    EXPECT_NE(all.find("boom\xEF\xBF\xBD]0;pwned\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD[2J"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("st\xEF\xBF\xBD"
                       "art"),
              std::string::npos)
        << all;
    if (run.args.size() > 2 && run.args[2] == "json") {
      EXPECT_EQ(json::parse(o.out).at("common_loc"), "c\x1b[2J\xC2\x98\x7F");
    }
  }
}

// The application folder is a file system path, and the page's text is
// Windows-1251: a folder with a Cyrillic name must reach the page whole.
TEST(PuaPlayImages, ComeFromAnApplicationFolderWithACyrillicName) {
  Folder folder;
  const fs::path app = folder.path() / "плеер";
  fs::create_directories(app);
  const fs::path exe = app / "pua-play";
  std::error_code linked;
  fs::create_hard_link(PUA_PLAY, exe, linked);
  if (linked) fs::copy_file(PUA_PLAY, exe);
  folder.Write("q.pua", ":s\nprint('<img src=\"pics/a.png\">')\n");
  Output got = RunPlay(folder.path(), {"--dump", "json", "q.pua"}, "", exe.c_str());
  SCOPED_TRACE(got.err);
  ASSERT_EQ(got.status, 0);
  EXPECT_EQ(json::parse(got.out)["images"], json::array({app.string() + "/pics/a.png"}));
}

INSTANTIATE_TEST_SUITE_P(PuaPlay, GoldenTest, ::testing::ValuesIn(Transcripts()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The example quest, played to its end from its walkthrough.

// The end is the same whatever rnd draws on the way: the last block clears
// the page, and rnd only colours text before it. The walk takes the quest's
// deliberate link to a missing location: a warning, which fails nothing.
TEST_F(ExampleTest, WalkthroughReachesTheEnd) {
  Output got = RunPlay(folder_.path(), {"--fail-on-error", "--dump", "json", quest_},
                       ReadFile(walkthrough_));
  SCOPED_TRACE("stdout:\n" + got.out + "\nstderr:\n" + got.err);
  ASSERT_EQ(got.status, 0);
  EXPECT_EQ(got.err, quest_ + ":14: warning: no location \"болото\"\n");
  json page = json::parse(got.out);
  EXPECT_EQ(page["text"],
            std::string("Конец\n\n"
                        "Под крышкой - карта леса и записка: «Спасибо, что заглянули».\n"
                        "Ходов сделано: 8.\n"
                        "Сыграть ещё раз"));
  EXPECT_EQ(page["links"], json::parse(R"([{"target": "about:blankопушка",
                                            "caption": "Сыграть ещё раз"}])"));
  EXPECT_EQ(page["images"], json::array({AppFolder() + "pics/lantern.png"}));
  EXPECT_EQ(page["current_loc"], std::string("клад"));
  EXPECT_EQ(page["previous_loc"], std::string("сундук"));
  EXPECT_EQ(page["common_loc"], std::string("common"));
  EXPECT_TRUE(fs::exists(AppFolder() + "pics/lantern.png"));
}

TEST_F(ExampleTest, WalkthroughAsStepsEndsOnTheSamePage) {
  std::vector<std::string> args{"--dump", "html"};
  for (const std::string& target : ReadLines(walkthrough_)) {
    args.push_back("--choose");
    args.push_back(target);
  }
  args.push_back(quest_);
  Output steps = RunPlay(folder_.path(), args, "");
  Output lines = RunPlay(folder_.path(), {"--dump", "html", quest_}, ReadFile(walkthrough_));
  EXPECT_EQ(steps.status, 0);
  EXPECT_EQ(steps.out, lines.out);
  EXPECT_NE(steps.out.find("Ходов сделано: 8."), std::string::npos) << steps.out;
}

// On the way, the common block's status line follows every move, and the
// link to a location the quest lacks changes nothing but the move count.
TEST_F(ExampleTest, CommonBlockAndMissingLocation) {
  Output got = RunPlay(folder_.path(), {"--choose", "болото", "--choose", "тропа", quest_}, "");
  SCOPED_TRACE(got.out);
  EXPECT_EQ(got.status, 0);
  EXPECT_NE(got.out.find("Свернуть к болоту\n\nХод 1. Масла в фонаре: 2. Ключ: нет.\n\n"
                         "Ход 2. Масла в фонаре: 1. Ключ: нет.\nТропа петляет"),
            std::string::npos);
}

TEST_F(ExampleTest, InteractivePlayOnATerminal) {
  std::optional<Output> terminal =
      RunPlayOnTerminal(folder_.path(), {quest_}, "2\nтропа\n7\n\nn\n\ny\n");
  if (!terminal) GTEST_SKIP() << "no pseudo-terminal";
  const Output& got = *terminal;
  SCOPED_TRACE(got.out);
  EXPECT_EQ(got.status, 0);
  EXPECT_NE(got.out.find("Сторожка у леса\n"), std::string::npos);
  EXPECT_NE(got.out.find("  [1] Пойти по тропе\n  [2] Свернуть к болоту\n> "), std::string::npos);
  // After the first choice (болото, a location the quest lacks) the links stay.
  EXPECT_NE(got.out.find("Ход 1."), std::string::npos);
  EXPECT_NE(got.out.find("Тропа петляет"), std::string::npos);
  EXPECT_NE(got.out.find("  [1] Подойти к сторожке\n  [2] Вернуться на опушку\n> "),
            std::string::npos);
  // A number that is no link is reported with the links' numbers and
  // captions, never their targets, and play asks again.
  EXPECT_NE(got.out.find("there is no live link number 7; the live links are:\n"
                         "  1. Подойти к сторожке\n  2. Вернуться на опушку\n"),
            std::string::npos);
  // A caption shows once: in the list, not as a line of the text above it.
  EXPECT_EQ(got.out.find("Пойти по тропе\n\n  [1]"), std::string::npos);
  // An empty line asks before it ends a game with moves in it.
  const std::string ask = "End the game? Its moves since the last save are kept in the autosave";
  const size_t asked = got.out.find(ask);
  ASSERT_NE(asked, std::string::npos);
  EXPECT_NE(got.out.find(ask, asked + 1), std::string::npos) << "asked again after a no";
}

// Saves: what --save writes, --load replays to the same page, whatever rnd
// drew; the lodge quest draws in nearly every block.
TEST_F(ExampleTest, ASaveLoadsToTheSamePage) {
  const std::string save = (folder_.path() / "s.jsonl").string();
  Output played = RunPlay(folder_.path(), {"--dump", "json", "--save", save, quest_},
                          ReadFile(walkthrough_).substr(0, 40));
  ASSERT_EQ(played.status, 0) << played.err;
  const std::vector<std::string> lines = ReadLines(save);
  ASSERT_GE(lines.size(), 3u);
  json header = json::parse(lines[0]);
  EXPECT_EQ(header["pua_journal"], 1);
  EXPECT_EQ(header["quest"], "lodge.pua");
  EXPECT_EQ(header["events"], lines.size() - 1);
  struct Way {
    const char* what;
    std::vector<std::string> args;
  };
  const Way ways[] = {
      {"the save alone", {"--dump", "json", "--load", save}},
      {"the save and its quest", {"--dump", "json", "--load", save, quest_}},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.what);
    Output loaded = RunPlay(folder_.path(), w.args, "");
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(loaded.out, played.out);
  }
  // Loaded, then played on: the save grows by the moves after it.
  Output more = RunPlay(folder_.path(), {"--load", save, "--save", save}, "1\n");
  EXPECT_EQ(ReadLines(save).size(), lines.size() + 1) << more.err;
}

// Under a Russian locale pua-play speaks Russian to a person, and what
// scripts read (--dump json) is the same as in any other locale.
TEST(PuaPlayLocale, ARussianLocaleSpeaksRussianAndLeavesDumpsAlone) {
  if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr) GTEST_SKIP() << "no ru_RU.UTF-8 locale";
  std::setlocale(LC_ALL, "C");
  Folder dir;
  dir.Write("q.pua", ":s\npln('Начало')\nbtnl('a', 'Дальше')\nendl\n:a\npln('Там')\nendl\n");
  const Output english_dump = RunPlay(dir.path(), {"--choose", "a", "--dump", "json", "q.pua"}, "");
  setenv("LC_ALL", "ru_RU.UTF-8", 1);
  const Output refused = RunPlay(dir.path(), {"--choose", "nowhere", "q.pua"}, "");
  const Output dump = RunPlay(dir.path(), {"--choose", "a", "--dump", "json", "q.pua"}, "");
  const Output usage = RunPlay(dir.path(), {"--frobnicate"}, "");
  unsetenv("LC_ALL");
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.err,
            "pua-play: нет живой ссылки с целью \"nowhere\"; живые ссылки:\n  1. \"a\": Дальше\n");
  EXPECT_EQ(dump.out, english_dump.out);
  EXPECT_EQ(dump.status, 0);
  EXPECT_NE(usage.err.find("Подробнее: 'pua-play --help'."), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace pua::testing
