// The explorer in process: what its report counts, that it does not depend
// on the number of jobs, and that the save of each error replays its walk.
#include "tools/explorer/explorer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "text/cp1251.h"
#include "engine/session/journal.h"
#include "engine/session/session.h"
#include "tests/bounds.h"
#include "view/headless/headless_page.h"

namespace pua {
namespace {

namespace fs = std::filesystem;

class ExplorerTest : public ::testing::Test {
 protected:
  ExplorerTest() {
    dir_ = fs::temp_directory_path() /
           ("pua-explorer-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  ~ExplorerTest() override {
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir_);
  }
  // Writes a quest given in UTF-8 as Windows-1251; returns its path.
  std::string Quest(const std::string& utf8) {
    std::string path = (dir_ / "q.pua").string();
    std::ofstream(path, std::ios::binary) << Utf8ToCp1251(utf8);
    return path;
  }
  fs::path dir_;
};

std::string Text(const ExploreReport& report) {
  std::ostringstream out;
  WriteReport(report, out);
  return out.str();
}

const ExploreReport::Location& Row(const ExploreReport& r, const std::string& utf8) {
  for (const auto& l : r.locations)
    if (l.name == Utf8ToCp1251(utf8)) return l;
  throw std::runtime_error("no row " + utf8);
}

// Lines 1-23. "нигде" names no location and is offered by two pages; "конец"
// is the one dead end; "склад" is run only by proc; "тайник" is never
// reached; the second "зал" is a later label of a name and no location.
constexpr char kMaze[] = R"(:вход
btnl("зал", "В зал")
btnl("нигде", "Никуда")
endl
:common
endl
:зал
proc("склад")
btnl("конец", "Выйти")
btnl("нигде", "Никуда")
btnl("вход", "Назад")
endl
:склад
p("ящики")
endl
:конец
p("конец")
endl
:тайник
endl
:зал
p("второй зал")
endl
)";

TEST_F(ExplorerTest, CountsAddUpOverTheWalks) {
  ExploreOptions o;
  o.walks = 300;
  o.max_moves = 6;
  o.jobs = 3;
  const ExploreReport r = Explore(Quest(kMaze), "q.pua", o);
  SCOPED_TRACE(Text(r));

  std::vector<std::pair<std::string, int32_t>> rows;
  for (const auto& l : r.locations) rows.emplace_back(Cp1251ToUtf8(l.name), l.line);
  const std::vector<std::pair<std::string, int32_t>> want{
      {"вход", 0}, {"common", 4}, {"зал", 6}, {"склад", 12}, {"конец", 15}, {"тайник", 18}};
  EXPECT_EQ(rows, want);

  EXPECT_EQ(r.walks_at_dead_end + r.walks_cut, o.walks);
  EXPECT_GT(r.walks_at_dead_end, 0u);
  EXPECT_GT(r.walks_cut, 0u);
  EXPECT_EQ(r.walks_failed, 0u);
  ASSERT_EQ(r.nowhere.size(), 1u);
  EXPECT_EQ(Cp1251ToUtf8(r.nowhere[0].target), "нигде");
  EXPECT_EQ(r.nowhere[0].from,
            (std::vector<std::string>{Utf8ToCp1251("вход"), Utf8ToCp1251("зал")}));
  uint64_t moved = r.nowhere[0].moves;
  for (const auto& l : r.locations) moved += l.moves;
  EXPECT_EQ(moved, r.moves);

  EXPECT_EQ(Row(r, "вход").runs, o.walks + Row(r, "вход").moves);  // opened by every walk
  EXPECT_EQ(Row(r, "common").runs, r.moves);
  EXPECT_EQ(Row(r, "common").moves, 0u);
  EXPECT_EQ(Row(r, "склад").moves, 0u);
  EXPECT_EQ(Row(r, "склад").runs, Row(r, "зал").moves);
  EXPECT_EQ(Row(r, "тайник").runs, 0u);
  EXPECT_EQ(Row(r, "конец").dead_ends, r.walks_at_dead_end);
  EXPECT_EQ(Row(r, "конец").dead_ends, Row(r, "конец").moves);
  EXPECT_TRUE(r.errors.empty());
}

// Errors on lines 8, 17 and 20: one at every move after the third (the
// common block), a block that never ends, and one where rnd says so, in a
// block that another runs by proc.
constexpr char kFaulty[] = R"(:вход
btnl("удача", "Рискнуть") btnl("петля", "Кружить") btnl("вход", "Снова")
endl
:common
-- счёт ходов
set("ходов", (get("ходов") or 0) + 1)
if get("ходов") + 0 > 3 then
  local x = nil .. "ход"
end
endl
:удача
proc("жребий")
p("повезло " .. rnd(100))
btnl("вход", "Назад")
endl
:петля
while true do end
endl
:жребий
if rnd(3) == 0 then error("не повезло") end
endl
)";

TEST_F(ExplorerTest, TheReportIsTheSameWhateverTheJobs) {
  const std::string quest = Quest(kFaulty);
  ExploreOptions o;
  o.walks = 40;
  o.max_moves = 8;
  o.stop_at_ticks = 20;
  o.max_error_saves = 2;  // so that which errors keep one must not depend on the jobs
  o.jobs = 1;
  const std::string one = Text(Explore(quest, "q.pua", o));
  for (unsigned jobs : {2u, 7u, 64u}) {
    o.jobs = jobs;
    EXPECT_EQ(Text(Explore(quest, "q.pua", o)), one) << jobs << " jobs";
  }
  o.seed = 2;
  EXPECT_NE(Text(Explore(quest, "q.pua", o)), one) << "another seed, the same walks";
}

// Replays a save as pua-play --load does; returns the errors met on the way.
std::vector<ScriptError> Replay(const std::string& save, ReplayOutcome& outcome) {
  ParsedJournal parsed = ParseJournal(save, "the save");
  HeadlessPage page;
  Session session(page, Utf8ToCp1251(ApplicationFolder()));
  std::vector<ScriptError> errors;
  session.on_new_quest = [&](pua::Quest& q) {
    q.host().on_script_error = [&](const ScriptError& e) { errors.push_back(e); };
  };
  page.SetBeforeNavigate(
      [&](const std::string& url, bool& cancel) { session.Navigate(url, cancel); });
  session.Start();
  outcome = session.Load(parsed.events, Session::PlanLoad(parsed.events, "", ""));
  return errors;
}

TEST_F(ExplorerTest, EachErrorsSaveReplaysToThatError) {
  ExploreOptions o;
  o.walks = 60;
  o.max_moves = 8;
  o.stop_at_ticks = 20;
  o.jobs = 4;
  const ExploreReport r = Explore(Quest(kFaulty), "q.pua", o);
  SCOPED_TRACE(Text(r));
  std::vector<int32_t> lines;
  for (const auto& e : r.errors) lines.push_back(e.error.file_line + 1);
  ASSERT_EQ(lines, (std::vector<int32_t>{8, 17, 20}));
  ASSERT_EQ(r.errors[2].error.callers.size(), 1u);
  EXPECT_EQ(Cp1251ToUtf8(r.errors[2].error.callers[0].location), "удача");
  EXPECT_EQ(r.errors[2].error.callers[0].file_line + 1, 12);

  for (const auto& e : r.errors) {
    SCOPED_TRACE(Cp1251ToUtf8(e.error.message));
    ParsedJournal parsed = ParseJournal(e.save, "the save");
    EXPECT_EQ(parsed.header.moves, e.move);
    EXPECT_EQ(parsed.events.size(), e.move + 1);
    ReplayOutcome outcome;
    std::vector<ScriptError> met = Replay(e.save, outcome);
    EXPECT_TRUE(outcome.complete()) << outcome.Message();
    ASSERT_FALSE(met.empty());
    EXPECT_EQ(met.back().file_line, e.error.file_line);
    EXPECT_EQ(met.back().message, e.error.message);
    EXPECT_EQ(met.back().callers.size(), e.error.callers.size());
  }
  EXPECT_EQ(r.errors[0].move, 4u);  // the fewest moves that meet it
}

TEST_F(ExplorerTest, OnlyTheFirstErrorsKeepASave) {
  ExploreOptions o;
  o.walks = 60;
  o.max_moves = 8;
  o.stop_at_ticks = 20;
  o.max_error_saves = 1;
  const ExploreReport r = Explore(Quest(kFaulty), "q.pua", o);
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_FALSE(r.errors[0].save.empty());
  EXPECT_TRUE(r.errors[1].save.empty());
  EXPECT_TRUE(r.errors[2].save.empty());
}

// The walks play one reading of the quest: a quest of four million lines,
// whose every reading takes over a hundred megabytes, is read once for its
// eight jobs.
TEST_F(ExplorerTest, TheWalksShareOneReadingOfTheQuest) {
  const std::string quest =
      Quest(":вход\nbtnl('вход', 'Снова')\nendl\n" + std::string(4 << 20, '\n'));
  Bound bound("eight jobs on a quest of four million lines", 60, 700);
  ExploreOptions o;
  o.walks = 64;
  o.max_moves = 3;
  o.jobs = 8;
  const ExploreReport r = Explore(quest, "q.pua", o);
  EXPECT_EQ(r.moves, 64u * 3);
  EXPECT_EQ(r.walks_cut, 64u);
}

// The walks' quest states hold no more than a bound together, and one walk
// beyond it: a walk past it waits for others, and what it finds is the same.
TEST_F(ExplorerTest, TheWalksMemoryTogetherIsBounded) {
  const std::string quest = Quest(
      ":вход\nif not t then t = {} for i = 1, 10 do t[i] = string.rep('x', 2^24 + i) end end\n"
      "btnl('вход', 'Снова')\nendl\n");
  const uint64_t mib = 1 << 20;
  Bound bound("walks of 160 MB each", 60, 2048);
  ExploreOptions o;
  o.walks = 12;
  o.max_moves = 2;
  o.memory = 128 * mib;
  o.jobs = 1;
  const ExploreReport alone = Explore(quest, "q.pua", o);
  const uint64_t walk = alone.memory_peak;  // what one walk holds at most
  EXPECT_GE(walk, 160 * mib);
  o.jobs = 4;
  const ExploreReport r = Explore(quest, "q.pua", o);
  // The bound, the first walk running, and the steps the others took
  // before they waited; four walks at once would hold four times as much.
  EXPECT_LE(r.memory_peak, o.memory + walk + 4 * ScriptHostOptions::kMemoryStep);
  EXPECT_TRUE(r.errors.empty()) << Text(r);
  EXPECT_EQ(Text(r), Text(alone));
}

// Errors whose messages differ are kept to a bound of different ones, each
// message cut, and the rest are counted; so are targets that led nowhere.
TEST_F(ExplorerTest, DifferentErrorsAndTargetsAreKeptToABound) {
  const std::string quest = Quest(
      ":вход\nbtnl('вход' .. rnd(1e9) .. string.rep('я', 2^20), 'Никуда')\n"
      "btnl('вход', 'Снова')\nerror(rnd(1e9) .. string.rep('x', 2^20))\nendl\n");
  Bound bound("errors of a megabyte each", 60, 2048);
  ExploreOptions o;
  o.walks = 40;
  o.max_moves = 5;
  o.jobs = 4;
  o.max_errors = 20;
  o.max_error_saves = 5;
  const ExploreReport r = Explore(quest, "q.pua", o);
  ASSERT_EQ(r.errors.size(), 20u);
  EXPECT_EQ(r.error_count(), o.walks + Row(r, "вход").moves) << "each opening and move to it";
  EXPECT_EQ(r.errors_left_out, r.error_count() - 20);
  for (const auto& e : r.errors) EXPECT_EQ(e.error.message.size(), kErrorTextKept);
  EXPECT_EQ(r.nowhere.size(), 20u);
  uint64_t nowhere = r.nowhere_left_out;
  for (const auto& n : r.nowhere) {
    EXPECT_EQ(n.target.size(), kErrorTextKept);
    nowhere += n.moves;
  }
  uint64_t moved = nowhere;
  for (const auto& l : r.locations) moved += l.moves;
  EXPECT_EQ(moved, r.moves);
  o.jobs = 1;
  EXPECT_EQ(Text(Explore(quest, "q.pua", o)), Text(r)) << "whatever the jobs";
}

// A block of few instructions whose library calls copy megabytes is stopped
// by the budget as a block of many instructions is: their bytes count.
TEST_F(ExplorerTest, TheBudgetCountsTheWorkOfLibraryCalls) {
  const char* cases[] = {
      "while true do local s = string.rep('x', 2^24) end",
      "while true do local u = t:upper() end",
      "while true do local u = t:sub(2) end",
      "while true do local u = string.format('%s%s', t, t) end",
      "while true do local u = table.concat({t, t}) end",
      "while true do local u = ('abc'):gsub('.', t) end",
      "while true do local n = tonumber(t) end",
      "while true do collectgarbage() end",
  };
  for (const char* block : cases) {
    SCOPED_TRACE(block);
    Bound bound(block, 30, 4096);
    ExploreOptions o;
    o.walks = 2;
    o.max_moves = 1;
    o.stop_at_ticks = 100;  // --block-budget 1
    o.jobs = 2;
    const std::string quest = Quest(
        std::string(":вход\nbtnl('f', 'F')\nendl\n:f\nt = ('1'):rep(2^20)\n") + block + "\nendl\n");
    const ExploreReport r = Explore(quest, "q.pua", o);
    ASSERT_EQ(r.errors.size(), 1u) << Text(r);
    EXPECT_EQ(r.errors[0].error.message, "script stopped");
    EXPECT_GE(r.errors[0].error.file_line + 1, 6);
    EXPECT_EQ(r.errors[0].count, 2u);
    o.jobs = 1;
    EXPECT_EQ(Text(Explore(quest, "q.pua", o)), Text(r)) << "the same in every run";
  }
}

TEST_F(ExplorerTest, AQuestThatCannotBeReadIsAnExploreError) {
  ExploreOptions o;
  EXPECT_THROW(Explore((dir_ / "none.pua").string(), "none.pua", o), ExploreError);
}

}  // namespace
}  // namespace pua
