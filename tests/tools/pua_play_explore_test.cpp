// End-to-end tests of pua-play --explore: random walks over a quest, their
// report on any number of jobs, the saves it prints, and wrong uses.
#include <gtest/gtest.h>

#include "tests/tools/pua_play_support.h"

namespace pua::testing {
namespace {

// ---------------------------------------------------------------------------
// --explore: random walks, their report, and the saves it prints.

TEST_F(ExampleTest, ExploreReachesEveryLocationAndTheMissingOne) {
  // The seed is fixed, so the walks, and with them the counts checked below, are the same on every
  // run.
  Output got = RunPlay(folder_.path(), {"--explore", "1000", "--seed", "1", quest_}, "");
  SCOPED_TRACE("stdout:\n" + got.out + "\nstderr:\n" + got.err);
  // A link to a location the quest lacks is listed in the report but is no quest error, so the
  // status stays 0.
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

// Returns the run of lines starting with "{" that first follows `error_line` in the report, each
// with its newline, or "" when the error or such a line is not found. Callers begin `error_line`
// with a newline so that it matches only at the start of a line.
std::string SaveOfError(const std::string& report, const std::string& error_line) {
  std::string save;
  size_t at = report.find(error_line);
  if (at == std::string::npos) return save;
  at = report.find("\n{", at);
  // `at` is the newline before a line and `end` the one closing it, which is also the next line's
  // `at`. The npos test must come first, since compare throws on a position past the end.
  for (size_t end; at != std::string::npos && report.compare(at, 2, "\n{") == 0; at = end) {
    end = report.find('\n', at + 1);
    // With `at` 10 and `end` 15 this takes 5 characters from 11, the last being the newline at 15.
    save += report.substr(at + 1, end - at);
  }
  return save;
}

TEST(PuaPlayExplore, TheReportIsTheSameOnAnyJobsAndItsSavesReplay) {
  Folder dir;
  dir.Write("q.pua", kGamble);
  // The :loop block never finishes by itself, so a walk that enters it ends only when the block is
  // stopped.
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
  // Only standard output is compared: standard error carries the time taken, which differs between
  // runs.
  EXPECT_EQ(run("4").out, one.out);

  // `replayed` starts at the colon, so it matches whatever path the replay prints before the line
  // number, even on the first line of standard error.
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
    // --errors only reports errors, so the replay exits with 0 although it meets one.
    EXPECT_EQ(replay.status, 0);
    EXPECT_NE(replay.err.find(e.replayed), std::string::npos) << replay.err;
    EXPECT_EQ(replay.err.find("replay stopped"), std::string::npos) << replay.err;
    // The replay made the same events: the same seeds, stops and page digests.
    std::vector<std::string> want = ReadLines(dir.path() / "walk.jsonl");
    std::vector<std::string> got = ReadLines(dir.path() / "again.jsonl");
    // Both must hold a header, or begin() + 1 below would step past the end.
    ASSERT_FALSE(want.empty());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
              std::vector<std::string>(want.begin() + 1, want.end()));
  }
}

// Status 2 is a wrong command line, 1 a quest that cannot be opened; neither may print a partial
// report.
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
}  // namespace pua::testing
