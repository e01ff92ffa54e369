// End-to-end tests of pua-play: golden transcripts run as separate processes.
// Each case writes its quests (UTF-8 here, Windows-1251 on disk, converted by
// the system's iconv) into a fresh folder, runs pua-play with its arguments
// and standard input, and checks the exit status and what was written.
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

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string ToCp1251(const std::string& utf8) {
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

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// The application folder of the pua-play under test.
std::string AppFolder() { return fs::canonical(PUA_PLAY).parent_path().string() + "/"; }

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
Output RunPlay(const fs::path& cwd, const std::vector<std::string>& args, const std::string& input,
               const char* exe = PUA_PLAY, Bounds bounds = {}) {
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
std::optional<Output> RunPlayOnTerminal(const fs::path& cwd, const std::vector<std::string>& args,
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

class ExampleTest : public ::testing::Test {
 protected:
  const fs::path examples_ = PUA_EXAMPLES;
  const std::string quest_ = (examples_ / "lodge.pua").string();
  const fs::path walkthrough_ = examples_ / "walkthrough.txt";
  Folder folder_;
};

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

TEST(PuaPlaySaves, SavesThatCannotBeLoadedAreExitOne) {
  Folder dir;
  dir.Write("q.pua", ":s\nbtn('a', 'A')\nendl\n:a\npln('a', rnd(9))\nbtn('a', 'A')\nendl\n");
  const std::string save = (dir.path() / "s.jsonl").string();
  ASSERT_EQ(RunPlay(dir.path(), {"--save", save, "--choose", "a", "q.pua"}, "").status, 0);
  const std::string good = ReadFile(save);
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* message;
  };
  const Case cases[] = {
      {"not a save", [&] { dir.Write("s.jsonl", "{}\n"); }, "is not a pua save"},
      {"a later format",
       [&] {
         std::string s = good;
         s.replace(s.find("\"pua_journal\":1"), 15, "\"pua_journal\":3");
         dir.Write("s.jsonl", s);
       },
       "was saved by a later version of pua"},
      {"a damaged line",
       [&] {
         std::string s = good;
         s.insert(s.find("{\"go\""), "x");
         dir.Write("s.jsonl", s + "{\"go\":\"a\",\"d\":\"0\"}\n");
       },
       "is damaged at line 3"},
      {"a missing quest",
       [&] {
         dir.Write("s.jsonl", good);
         fs::rename(dir.path() / "q.pua", dir.path() / "r.pua");
       },
       "is not there"},
      {"a changed quest",
       [&] {
         fs::remove(dir.path() / "r.pua");
         dir.Write("q.pua", ":s\nbtn('a', 'A!')\nendl\n");
       },
       "has changed since the save was made"},
      {"no such file", [&] { fs::remove(save); }, "Cannot open file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    Output got = RunPlay(dir.path(), {"--load", save}, "");
    EXPECT_EQ(got.status, 1);
    EXPECT_NE(got.err.find(c.message), std::string::npos) << got.err;
    EXPECT_EQ(got.out, "");
  }
  // The changed quest, on request: replay goes as far as it agrees.
  dir.Write("s.jsonl", good);
  Output changed = RunPlay(dir.path(), {"--load", save, "--load-changed"}, "");
  EXPECT_EQ(changed.status, 0);
  EXPECT_NE(changed.err.find("replay stopped at event 1 of 2: the quest file has changed"),
            std::string::npos)
      << changed.err;
  EXPECT_EQ(changed.out, "A!\n");
}

TEST(PuaPlaySaves, ASaveIsWrittenWhenPlayStopsAtABadChoice) {
  Folder dir;
  dir.Write("q.pua", ":s\nbtn('a', 'A')\nendl\n:a\npln('a')\nendl\n");
  Output got =
      RunPlay(dir.path(), {"--save", "s.jsonl", "--choose", "a", "--choose", "b", "q.pua"}, "");
  EXPECT_EQ(got.status, 3);
  EXPECT_EQ(ReadLines(dir.path() / "s.jsonl").size(), 3u) << "the header, the open, one move";
}

TEST(PuaPlaySaves, TranscriptHoldsEveryPageInOrder) {
  Folder dir;
  dir.Write("q.pua",
            ":s\npln('первая')\nbtn('a', 'A')\nendl\n:a\ncls()\npln('<b>вторая</b>')\n"
            "btn('a', 'Снова')\nendl\n");
  Output got =
      RunPlay(dir.path(), {"--transcript", "t.txt", "--choose", "a", "--choose", "a", "q.pua"}, "");
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(ReadFile(dir.path() / "t.txt"),
            "первая\nA\n----------------------------------------\nвторая\nСнова\n"
            "----------------------------------------\nвторая\nСнова\n");
  got = RunPlay(dir.path(), {"--transcript", "t.html", "--choose", "a", "q.pua"}, "");
  const std::string html = ReadFile(dir.path() / "t.html");
  EXPECT_EQ(html.find("<!DOCTYPE html>"), 0u);
  EXPECT_LT(html.find("первая"), html.find("<b>вторая</b>"));
}

TEST(PuaPlaySaves, TerminalCommandsGoBackAndForwardAndSave) {
  Folder dir;
  dir.Write("q.pua",
            ":s\npln('start')\nbtn('a', 'A')\nendl\n:a\npln('in a')\nbtn('/b', 'B')\nendl\n"
            ":/b\npln('in slash b')\nendl\n");
  std::optional<Output> terminal =
      RunPlayOnTerminal(dir.path(), {"q.pua"},
                        "a\n/back\n/forward\n//b\n/save s.jsonl\n/restart\n/nonsense\n/quit\n");
  if (!terminal) GTEST_SKIP() << "no pseudo-terminal";
  const std::string& out = terminal->out;
  SCOPED_TRACE(out);
  EXPECT_EQ(terminal->status, 0);
  const size_t back = out.find("> /back");
  const size_t forward = out.find("> /forward");
  ASSERT_NE(back, std::string::npos);
  ASSERT_NE(forward, std::string::npos);
  // After /back the page is as it was before the move, and /forward makes it again.
  EXPECT_EQ(out.find("in a", back), out.find("in a", forward));
  EXPECT_NE(out.find("in slash b"), std::string::npos);
  EXPECT_NE(out.find("saved to s.jsonl"), std::string::npos);
  EXPECT_NE(out.find("no command /nonsense"), std::string::npos);
  EXPECT_EQ(ReadLines(dir.path() / "s.jsonl").size(), 4u);
  Output loaded = RunPlay(dir.path(), {"--load", "s.jsonl"}, "");
  EXPECT_EQ(loaded.out, "start\nAin a\nBin slash b\n");
}

// --save keeps the save as play goes: each move is on disk before the next
// choice is read, so a play ended by any signal leaves its moves.
TEST(PuaPlaySaves, ASaveHoldsEveryMoveWhateverEndsThePlay) {
  Folder dir;
  dir.Write("q.pua", ":s\nbtn('a', 'A')\nendl\n:a\npln('a')\nbtn('a', 'A')\nendl\n");
  const fs::path save = dir.path() / "s.jsonl";
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove(save);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(input[0], 0);
      close(input[1]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      execl(PUA_PLAY, PUA_PLAY, "--save", "s.jsonl", "q.pua", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(input[0]);
    ASSERT_EQ(write(input[1], "a\na\na\n", 6), 6);
    // The open and three moves, while pua-play waits for the next choice.
    bool saved = false;
    for (int waited = 0; waited < 2000 && !saved; ++waited) {
      saved = fs::exists(save) && ReadLines(save).size() == 5;
      if (!saved) usleep(10000);
    }
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    close(input[1]);
    ASSERT_TRUE(saved) << "no save of three moves after 20 s";
    EXPECT_TRUE(WIFSIGNALED(status));
    Output loaded = RunPlay(dir.path(), {"--load", "s.jsonl"}, "");
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(loaded.out, "Aa\nAa\nAa\nA\n");
  }
}

// A save that cannot be written whole (here: a file size limit, as a full
// disk) leaves the one that was there as it was, and no file of its own.
TEST(PuaPlaySaves, AWriteThatFailsKeepsTheSaveThatWasThere) {
  Folder dir;
  dir.Write("q.pua", ":s\nbtn('a', 'A')\nendl\n:a\npln('a', rnd(9))\nbtn('a', 'A')\nendl\n");
  ASSERT_EQ(RunPlay(dir.path(), {"--save", "s.jsonl", "--choose", "a", "q.pua"}, "").status, 0);
  const std::string before = ReadFile(dir.path() / "s.jsonl");
  ASSERT_GT(before.size(), size_t{1100});
  Output got = RunPlay(dir.path(), {"--save", "s.jsonl", "--choose", "a", "--choose", "a", "q.pua"},
                       "", PUA_PLAY, {.file_size = 1100});
  EXPECT_EQ(got.status, 1);
  EXPECT_NE(
      got.err.find("cannot write \"" + (dir.path() / "s.jsonl").string() + "\": File too large"),
      std::string::npos)
      << got.err;
  EXPECT_EQ(ReadFile(dir.path() / "s.jsonl"), before);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"q.pua", "s.jsonl"}));
}

// A save never widens what quest code may read: one that opens a quest
// outside its first quest's folder is refused unless --load-outside (or, on
// a terminal, the reader) allows it, and a file there that is not the
// recorded one is no quest of the save.
TEST(PuaPlaySaves, ASaveOpensNoQuestOutsideItsFirstOnesFolderUnasked) {
  Folder dir;
  // From its first move on, each move shows secret.lua of the folder of
  // the quest opened last.
  dir.Write("game/first.pua",
            ":s\nlocal real = proc\n"
            "function proc(name) local f = loadfile('secret.lua') if f then p(f()) end "
            "return real(name) end\np('hooked')\nbtn('x', 'X')\nendl\n");
  dir.Write("other/second.pua", ":t\np('second')\n");
  dir.Write("other/secret.lua", "return 'the secret'");
  const std::string save = (dir.path() / "s.jsonl").string();
  Output played = RunPlay(
      dir.path(), {"--save", save, "--open", "other/second.pua", "--choose", "x", "game/first.pua"},
      "");
  ASSERT_EQ(played.status, 0) << played.err;
  ASSERT_EQ(played.out, "hookedXsecondthe secret\n");

  Output refused = RunPlay(dir.path(), {"--load", save}, "");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "pua-play: cannot load \"" + save +
                             "\": it opens quests outside the folder of its first quest, \"" +
                             (dir.path() / "game").string() +
                             "\", whose folders quest code could then read:\n  " +
                             (dir.path() / "other" / "second.pua").string() +
                             "\n(--load-outside opens them)\n");
  Output allowed = RunPlay(dir.path(), {"--load", save, "--load-outside"}, "");
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(allowed.out, played.out);

  std::optional<Output> terminal = RunPlayOnTerminal(
      dir.path(), {"game/first.pua"}, "/load " + save + "\nn\n/load " + save + "\ny\n/quit\n");
  if (terminal) {
    SCOPED_TRACE(terminal->out);
    const size_t asked = terminal->out.find("Open them? [y/N] ");
    ASSERT_NE(asked, std::string::npos);
    EXPECT_NE(terminal->out.find("(--load-outside opens them)", asked), std::string::npos);
    EXPECT_NE(terminal->out.find("the secret", asked), std::string::npos) << "once agreed";
  }

  dir.Write("other/second.pua", ":t\np('changed')\n");
  Output foreign = RunPlay(dir.path(), {"--load", save, "--load-outside", "--load-changed"}, "");
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.err, "pua-play: cannot load \"" + save + "\": \"" +
                             (dir.path() / "other" / "second.pua").string() +
                             "\" is not a quest of this save\n");
}

// A move to a target of megabytes is saved at once, its header cut to its
// width.
TEST(PuaPlaySaves, AHugeTargetIsSavedAtOnce) {
  Folder dir;
  dir.Write("q.pua", ":s\nbtn(string.rep('t', 3 * 2^20), 'T')\nendl\n");
  Output got =
      RunPlay(dir.path(), {"--save", "s.jsonl", "q.pua"}, "1\n", PUA_PLAY, {.seconds = 20});
  ASSERT_EQ(got.status, 0) << got.err;
  const std::vector<std::string> lines = ReadLines(dir.path() / "s.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), size_t{1023});
  EXPECT_EQ(RunPlay(dir.path(), {"--load", "s.jsonl"}, "", PUA_PLAY, {.seconds = 20}).err, "");
}

// A save whose last write did not finish loads without it, and says so.
TEST(PuaPlaySaves, ASaveCutShortLoadsWithAWarning) {
  Folder dir;
  dir.Write("q.pua", ":s\nbtn('a', 'A')\nendl\n:a\npln('a')\nbtn('a', 'A')\nendl\n");
  ASSERT_EQ(
      RunPlay(dir.path(), {"--save", "s.jsonl", "--choose", "a", "--choose", "a", "q.pua"}, "")
          .status,
      0);
  const std::string whole = ReadFile(dir.path() / "s.jsonl");
  dir.Write("s.jsonl", whole.substr(0, whole.size() - 5));
  Output got = RunPlay(dir.path(), {"--load", "s.jsonl"}, "");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "pua-play: the last line of \"" + (dir.path() / "s.jsonl").string() +
                         "\" was cut short and is left out\npua-play: \"" +
                         (dir.path() / "s.jsonl").string() +
                         "\" is cut short: it holds 2 of 3 events\n");
  EXPECT_EQ(got.out, "Aa\nA\n");
}

// ---------------------------------------------------------------------------
// --explore: random walks, their report, and the saves it prints.

TEST_F(ExampleTest, ExploreReachesEveryLocationAndTheMissingOne) {
  Output got = RunPlay(folder_.path(), {"--explore", "1000", "--seed", "1", quest_}, "");
  SCOPED_TRACE("stdout:\n" + got.out + "\nstderr:\n" + got.err);
  EXPECT_EQ(got.status, 0);
  EXPECT_NE(got.out.find("Locations reached: 8 of 8.\n"), std::string::npos);
  EXPECT_NE(got.out.find("Locations never reached: 0.\n"), std::string::npos);
  EXPECT_NE(got.out.find("\nLinks that led nowhere (targets without a location): 1.\n"
                         "  болото: "),
            std::string::npos);
  EXPECT_NE(got.out.find(" moves, from опушка\n"), std::string::npos);
  EXPECT_NE(got.out.find("Quest errors: 0 different"), std::string::npos);
  EXPECT_NE(got.err.find(" moves in "), std::string::npos);  // the time goes to standard error
}

// An error that rnd decides on line 6 and a block that never ends on line 10.
constexpr char kGamble[] = R"(:s
btnl("risk", "Risk")
btnl("s", "Again")
btnl("loop", "Loop")
:risk
if rnd(4) == 0 then error("unlucky " .. rnd(100)) end
pln("lucky " .. rnd(100))
btnl("s", "Back")
:loop
while true do end
)";

std::string SaveOfError(const std::string& report, const std::string& error_line) {
  std::string save;
  size_t at = report.find(error_line);
  if (at == std::string::npos) return save;
  at = report.find("\n{", at);
  for (size_t end; at != std::string::npos && report.compare(at, 2, "\n{") == 0; at = end) {
    end = report.find('\n', at + 1);
    save += report.substr(at + 1, end - at);
  }
  return save;
}

TEST(PuaPlayExplore, TheReportIsTheSameOnAnyJobsAndItsSavesReplay) {
  Folder dir;
  dir.Write("q.pua", kGamble);
  const std::vector<std::string> args{"--explore", "30", "--max-moves",    "5",
                                      "--seed",    "7",  "--block-budget", "1"};
  auto run = [&](const char* jobs) {
    std::vector<std::string> a = args;
    a.insert(a.end(), {"--jobs", jobs, "q.pua"});
    return RunPlay(dir.path(), a, "");
  };
  Output one = run("1");
  SCOPED_TRACE("stdout:\n" + one.out + "\nstderr:\n" + one.err);
  EXPECT_EQ(one.status, 5);
  EXPECT_EQ(run("4").out, one.out);

  const struct {
    const char* error;
    const char* replayed;
  } errors[] = {
      {"\nq.pua:6: in location \"risk\": ", ":6: in location \"risk\": "},
      {"\nq.pua:10: in location \"loop\": ", ":10: in location \"loop\": "},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.error);
    const std::string save = SaveOfError(one.out, e.error);
    ASSERT_NE(save, "");
    dir.Write("walk.jsonl", save);
    Output replay =
        RunPlay(dir.path(), {"--errors", "--load", "walk.jsonl", "--save", "again.jsonl"}, "");
    EXPECT_EQ(replay.status, 0);
    EXPECT_NE(replay.err.find(e.replayed), std::string::npos) << replay.err;
    EXPECT_EQ(replay.err.find("replay stopped"), std::string::npos) << replay.err;
    // The replay made the same events: the same seeds, stops and page digests.
    std::vector<std::string> want = ReadLines(dir.path() / "walk.jsonl");
    std::vector<std::string> got = ReadLines(dir.path() / "again.jsonl");
    ASSERT_FALSE(want.empty());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
              std::vector<std::string>(want.begin() + 1, want.end()));
  }
}

TEST(PuaPlayExplore, WrongUsesAreToldApart) {
  Folder dir;
  dir.Write("q.pua", ":s\npln('s')\n");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"--explore", "2", "--choose", "a", "q.pua"}, 2, "--choose does not go with --explore"},
      {{"--explore", "2", "--save", "s.jsonl", "q.pua"}, 2, "--save does not go with --explore"},
      {{"--seed", "2", "q.pua"}, 2, "--seed needs --explore"},
      {{"--explore", "0", "q.pua"}, 2, "is not a whole number from 1"},
      {{"--explore", "2", "--jobs", "0", "q.pua"}, 2, "is not a whole number from 1 to 4096"},
      {{"--explore", "2"}, 2, "QUEST is required"},
      {{"--explore", "2", "missing.pua"}, 1, "Cannot open file"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Output got = RunPlay(dir.path(), c.args, "");
    EXPECT_EQ(got.status, c.status);
    EXPECT_NE(got.err.find(c.message), std::string::npos) << got.err;
    EXPECT_EQ(got.out, "");
  }
}

}  // namespace

// Interactive play keeps an autosave of its own and offers the quest's last
// game again; /save without a name makes a new save named by the game, /load
// without one lists the saves as a reader knows them (never a location's
// label), "~" is the home folder, and /back shows only what changed.
TEST(PuaPlaySaves, InteractivePlayAutosavesAndListsItsSaves) {
  Folder dir;
  dir.Write("q.pua",
            ":s\npln('<title>Пещера</title>Вход.')\nbtnl('клад', 'Войти')\nendl\n"
            ":клад\npln('Темно. Очень темно.')\nbtnl('клад', 'Дальше')\nendl\n");
  std::optional<Output> first =
      RunPlayOnTerminal(dir.path(), {"q.pua"}, "1\n1\n/save\n/back\n/save ~/mine.puasave\n/quit\n");
  if (!first) GTEST_SKIP() << "no pseudo-terminal";
  SCOPED_TRACE(first->out);
  EXPECT_EQ(first->status, 0);
  EXPECT_NE(first->out.find("saved to "), std::string::npos);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(fs::exists(fs::path(home) / "mine.puasave"));
  // /back: the page lost its last move's lines; what is left shows its last line only.
  const size_t back = first->out.find("> /back");
  ASSERT_NE(back, std::string::npos);
  const size_t next = first->out.find("> /save ~", back);
  EXPECT_EQ(first->out.substr(back, next - back).find("Вход."), std::string::npos)
      << "the page's start is not shown again";
  const fs::path data = fs::path(home) / ".local/share/pua/pua-play";
  EXPECT_TRUE(fs::exists(data / "autosave.puasave"));
  size_t slots = 0;
  for (const auto& e : fs::directory_iterator(data / "saves")) {
    EXPECT_EQ(e.path().filename().string().rfind("Пещера — ", 0), 0u) << e.path();
    ++slots;
  }
  EXPECT_EQ(slots, 1u);

  // The next run offers the game; continued, it is where it was.
  std::optional<Output> again = RunPlayOnTerminal(dir.path(), {"q.pua"}, "\n/load\n\n/quit\n");
  ASSERT_TRUE(again);
  SCOPED_TRACE(again->out);
  EXPECT_NE(again->out.find("An autosaved game of this quest: «Пещера», move 1"),
            std::string::npos);
  const size_t listed = again->out.find("> /load");
  ASSERT_NE(listed, std::string::npos);
  const std::string list = again->out.substr(listed);
  EXPECT_NE(list.find("[1] autosave — «Пещера»"), std::string::npos);
  EXPECT_NE(list.find("[2] Пещера — "), std::string::npos);
  EXPECT_NE(list.find("moves: 2"), std::string::npos);
  EXPECT_EQ(list.find("клад"), std::string::npos) << "no location's label";

  // Without an autosave nothing is kept or offered.
  fs::remove_all(data);
  std::optional<Output> none = RunPlayOnTerminal(dir.path(), {"--no-autosave", "q.pua"}, "1\n/quit\n");
  ASSERT_TRUE(none);
  EXPECT_FALSE(fs::exists(data / "autosave.puasave"));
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
