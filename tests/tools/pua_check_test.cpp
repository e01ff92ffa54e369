// End-to-end tests of pua-check, run as a process: what it prints, in both
// formats, and its exit statuses. The checks themselves are tested one by
// one in tests/check/quest_check_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/bounds.h"

namespace {

namespace fs = std::filesystem;

struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "pua-check-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Writes `bytes` as they are.
  void Write(const std::string& name, const std::string& bytes) const {
    fs::create_directories((path_ / name).parent_path());
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }

 private:
  fs::path path_;
};

// Runs pua-check in `cwd` with `args`, standard input empty, for at most
// half a minute and a gigabyte.
Output RunCheck(const fs::path& cwd, const std::vector<std::string>& args) {
  fs::path out_file = cwd / ".out", err_file = cwd / ".err";
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(PUA_CHECK)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(PUA_CHECK, argv.data());
    _exit(127);
  }
  Output result;
  {
    pua::Bound bound("pua-check", 30, 1024, pid);
    siginfo_t info;
    waitid(P_PID, pid, &info, WEXITED | WNOWAIT);  // reaped once the bound is gone
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = ReadFile(out_file);
  result.err = ReadFile(err_file);
  fs::remove(out_file);
  fs::remove(err_file);
  return result;
}

const std::string kExamples = PUA_EXAMPLES;
const std::string kBroken = std::string(PUA_TEST_DATA) + "/lodge-broken.pua";

// The example quest with three mistakes: a misspelt target on line 46, a
// call left open on line 38, and a variable read as "ходы" on line 85.
const std::string kBrokenFindings =
    "B:39:1: error: ')' expected (to close '(' at line 38) near 'end' [syntax]\n"
    "B:46:6: error: btnl: no location 'сторжка'; did you mean 'сторожка'? [missing-target]\n"
    "B:85:34: warning: variable 'ходы' is read with get but no block sets it; did you mean "
    "'ход'? [unset-global]\n";

std::string WithName(std::string text, const std::string& name) {
  for (size_t at = text.find("B:"); at != std::string::npos; at = text.find("\nB:", at)) {
    if (text[at] == '\n') ++at;
    text.replace(at, 1, name);
  }
  return text;
}

struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  std::vector<std::string> args;
  int status;
  std::string out;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
  os << c.name << ": pua-check";
  for (const std::string& a : c.args) os << " '" << a << "'";
  return os;
}

class PuaCheckTest : public ::testing::TestWithParam<Case> {};

TEST_P(PuaCheckTest, Transcript) {
  const Case& c = GetParam();
  Folder folder;
  for (const auto& [name, bytes] : c.files) folder.Write(name, bytes);
  Output got = RunCheck(folder.path(), c.args);
  SCOPED_TRACE("stdout:\n" + got.out + "\nstderr:\n" + got.err);
  EXPECT_EQ(got.status, c.status);
  std::string out = c.out;
  for (size_t at; (at = out.find("{dir}")) != std::string::npos;)
    out.replace(at, 5, folder.path().string());
  EXPECT_EQ(got.out, out);
}

// A UTF-8 quest with a line of `bad` malformed bytes, and `lines` lines of
// one malformed byte each, then a syntax error.
std::string Malformed(size_t bad, size_t lines) {
  std::string quest = "\xEF\xBB\xBF:start\n-- " + std::string(bad, '\xFF') + "\n";
  for (size_t i = 0; i < lines; ++i) quest += "-- \xFF\n";
  return quest + "x = = 1\n";
}

// What pua-check writes of its malformed bytes: 10 of line 2, from column 4,
// with the count of the rest; a finding for each of the lines from 3 to `to`.
std::string MalformedFindings(size_t bad, size_t to) {
  std::string out;
  for (int c = 4; c < 14 && c < 4 + static_cast<int>(bad); ++c)
    out += "q.pua:2:" + std::to_string(c) +
           ": warning: malformed UTF-8 (byte 0xFF); the quest gets '?' [invalid-byte]\n";
  if (bad > 10)
    out += "q.pua:2:13: warning: " + std::to_string(bad - 10) +
           " more invalid-byte findings on this line are left out [invalid-byte]\n";
  for (size_t line = 3; line <= to; ++line)
    out += "q.pua:" + std::to_string(line) +
           ":4: warning: malformed UTF-8 (byte 0xFF); the quest gets '?' [invalid-byte]\n";
  return out;
}

// "Её" and "мир" in Windows-1251.
const std::string kCp1251Quest = ":start\nprintln('\xC5\xB8 \xEC\xE8\xF0')\n";

INSTANTIATE_TEST_SUITE_P(
    PuaCheck, PuaCheckTest,
    ::testing::Values(
        Case{"TheExampleQuestChecksClean", {}, {kExamples + "/lodge.pua"}, 0, ""},
        Case{"TheExampleWithThreeMistakes",
             {},
             {"--player-folder", kExamples, kBroken},
             2,
             WithName(kBrokenFindings, kBroken)},
        Case{"SilencedChecksLeaveWarningsOnly",
             {},
             {"--player-folder", kExamples, "-W", "syntax,missing-target", kBroken},
             1,
             WithName(kBrokenFindings.substr(kBrokenFindings.find("B:85")), kBroken)},
        Case{"EverythingSilenced",
             {},
             {"--player-folder", kExamples, "--no-warn", "syntax", "--no-warn=missing-target",
              "-Wunset-global", kBroken},
             0,
             ""},
        Case{"NotesAloneAreClean",
             {{"q.pua", ":start\nproc('r' .. rnd(2))\n:lost\n"}},
             {"q.pua"},
             0,
             "q.pua:3:1: note: location 'lost' is never reached: no link or proc names it; "
             "targets computed while the quest runs may reach it [unreachable]\n"},
        Case{"SeveralQuestsOneUnreadable",
             {{"a.pua", ":start\nx = = 1\n"}, {"b.pua", ":start\np(y)\n"}},
             {"a.pua", "missing.pua", "b.pua"},
             2,
             "a.pua:2:5: error: unexpected symbol near '=' [syntax]\n"
             "missing.pua: error: Cannot open file \"{dir}/missing.pua\". No such file or "
             "directory [read]\n"
             "b.pua:2:3: warning: global 'y' is read but no block sets it [unset-global]\n"},
        Case{"AWindowsQuestReadAsUtf8",
             {{"q.pua", kCp1251Quest}},
             {"--encoding", "utf-8", "q.pua"},
             1,
             "q.pua:2:10: warning: character U+0178 'Ÿ' is not in Windows-1251; the quest gets "
             "'?' [unmappable]\n"
             "q.pua:2:12: warning: malformed UTF-8 (byte 0xEC); the quest gets '?' "
             "[invalid-byte]\n"
             "q.pua:2:13: warning: malformed UTF-8 (byte 0xE8); the quest gets '?' "
             "[invalid-byte]\n"
             "q.pua:2:14: warning: malformed UTF-8 (byte 0xF0); the quest gets '?' "
             "[invalid-byte]\n"},
        Case{"AWindowsQuestIsReadAsWindows", {{"q.pua", kCp1251Quest}}, {"q.pua"}, 0, ""},
        Case{"AUtf8QuestReadAsWindows",
             {{"q.pua", ":start\nprintln('мир')\n"}},
             {"--encoding", "cp1251", "q.pua"},
             1,
             "q.pua:2:10: warning: text looks like UTF-8 read as Windows-1251 (it reads 'мир' "
             "as UTF-8); save the quest in one encoding, or check it with --encoding utf-8 "
             "[mojibake]\n"},
        Case{"AUtf8QuestWithLostCharacters",
             {{"q.pua", "\xEF\xBB\xBF:start\nprintln('ж中')\n"}},
             {"q.pua"},
             1,
             "q.pua:2:11: warning: character U+4E2D '中' is not in Windows-1251; the quest "
             "gets '?' [unmappable]\n"},
        Case{"ALineOfTwoMegabytesOfMalformedBytes",
             {{"q.pua", Malformed(2 << 20, 0)}},
             {"q.pua"},
             2,
             MalformedFindings(2 << 20, 2) +
                 "q.pua:3:5: error: unexpected symbol near '=' [syntax]\n"},
        Case{"PastTheFirstFindingsACountAsGraveAsTheGravest",
             {{"q.pua", Malformed(1, 30000)}},
             {"q.pua"},
             2,
             "q.pua: error: 20002 more findings past the first 10000 are left out "
             "[too-many]\n" +
                 MalformedFindings(1, 10001)},
        Case{"SilencedChecksTakeNoneOfTheBounds",
             {{"q.pua", Malformed(1, 30000)}},
             {"-W", "invalid-byte", "q.pua"},
             2,
             "q.pua:30003:5: error: unexpected symbol near '=' [syntax]\n"},
        Case{"UsageNoQuest", {}, {}, 106, ""},
        Case{"UsageUnknownCheck", {}, {"-W", "spelling", kBroken}, 105, ""},
        Case{"UsageUnknownFormat", {}, {"--format", "xml", kBroken}, 105, ""},
        Case{"UsageUnknownEncoding", {}, {"--encoding", "koi8-r", kBroken}, 105, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PuaCheckJson, FindingsAsObjects) {
  Folder folder;
  Output got = RunCheck(folder.path(), {"--format", "json", "--player-folder", kExamples, kBroken,
                                        kExamples + "/lodge.pua"});
  EXPECT_EQ(got.status, 2);
  nlohmann::json findings = nlohmann::json::parse(got.out);
  ASSERT_EQ(findings.size(), 3u) << got.out;
  EXPECT_EQ(findings[1], (nlohmann::json{{"file", kBroken},
                                         {"line", 46},
                                         {"column", 6},
                                         {"severity", "error"},
                                         {"check", "missing-target"},
                                         {"message",
                                          "btnl: no location 'сторжка'; did you mean "
                                          "'сторожка'?"}}));
  EXPECT_EQ(findings[0]["check"], "syntax");
  EXPECT_EQ(findings[2]["severity"], "warning");
  // A clean quest is an empty array.
  got = RunCheck(folder.path(), {"--format", "json", kExamples + "/lodge.pua"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "[]\n");
}

TEST(PuaCheckHelp, NamesEveryCheckAndStatus) {
  Folder folder;
  Output got = RunCheck(folder.path(), {"--help"});
  EXPECT_EQ(got.status, 0);
  for (const char* part : {"syntax ", "missing-target ", "unset-global ", "zero-byte ",
                           "pua-check: ignore", "Exit status:", "  2  errors", "--no-warn",
                           "--format", "--encoding", "--player-folder", "--version"}) {
    EXPECT_NE(got.out.find(part), std::string::npos) << part;
  }
}

// The version needs no quest; a usage error names the program and says
// where to read more.
TEST(PuaCheckHelp, VersionAndUsageErrors) {
  Folder folder;
  Output got = RunCheck(folder.path(), {"--version"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "pua-check " PUA_VERSION "\nLicense MIT: see the file LICENSE.\n");
  got = RunCheck(folder.path(), {});
  EXPECT_EQ(got.status, 106);
  EXPECT_EQ(got.err,
            "pua-check: QUEST is required\nTry 'pua-check --help' for more information.\n");
}

}  // namespace
