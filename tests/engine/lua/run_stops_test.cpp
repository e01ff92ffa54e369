// When running quest code must stop, without Lua: the stops a replay plans
// strike at their run and tick and are told once a run, and nothing asks or
// ticks between runs.
#include "engine/lua/run_stops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pua {
namespace {

// The runs of a host, made by hand.
class Runs : public RunStops {
 public:
  using RunStops::BeginRun;
  using RunStops::EndRun;
};

// Each case plans stops, then makes runs of so many polls each; what
// strikes is the (run, tick) on_stop is told, and each run's answers.
TEST(RunStops, PlannedStopsStrikeAtTheirRunAndTickOnce) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> planned;
    std::vector<int> polls;  // of each run
    std::vector<std::pair<uint64_t, uint64_t>> struck;
    std::string answers;  // '.' go on, 'S' stop, '|' between runs
  };
  const Case cases[] = {
      {"none planned", {}, {2, 2}, {}, "..|..|"},
      {"a stop holds to the end of its run", {{1, 2}}, {4}, {{1, 2}}, ".SSS|"},
      {"a stop is forgotten by the next run", {{1, 1}}, {2, 2}, {{1, 1}}, "SS|..|"},
      {"stops in two runs", {{1, 3}, {2, 1}}, {3, 2, 1}, {{1, 3}, {2, 1}}, "..S|SS|.|"},
      {"a tick the run never reaches", {{1, 5}}, {2, 6}, {}, "..|......|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runs runs;
    std::vector<std::pair<uint64_t, uint64_t>> struck;
    runs.on_stop = [&](uint64_t run, uint64_t tick) { struck.emplace_back(run, tick); };
    for (auto [run, tick] : c.planned) runs.StopAtTick(run, tick);
    std::string answers;
    for (int polls : c.polls) {
      runs.BeginRun();
      for (int i = 0; i < polls; ++i) answers += runs.PollStop() ? 'S' : '.';
      runs.EndRun();
      answers += '|';
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(struck, c.struck);
  }
}

// Between runs the question is not asked, however due, and work is not
// charged; in a run, it is asked when due and not again while it is being
// asked, and work ticks once for each kWorkPerTick bytes.
TEST(RunStops, OnlyARunAsksAndChargesWork) {
  Runs runs;
  runs.stop_question.after = std::chrono::milliseconds(0);
  int asked = 0;
  runs.stop_question.ask = [&] {
    ++asked;
    EXPECT_FALSE(runs.PollStop());  // asked from inside: no second question
    return StopQuestion::Answer::kWait;
  };
  EXPECT_FALSE(runs.ChargeWork(RunStops::kWorkPerTick * 3));
  EXPECT_EQ(runs.stop_ticks(), 0u);
  runs.BeginRun();
  runs.EndRun();
  EXPECT_FALSE(runs.PollStop());
  EXPECT_EQ(asked, 0);
  runs.BeginRun();
  EXPECT_FALSE(runs.PollStop());
  EXPECT_EQ(asked, 1);
  runs.stop_question.ask = [&] {
    ++asked;
    return StopQuestion::Answer::kWait;
  };
  const uint64_t ticks = runs.stop_ticks();
  EXPECT_FALSE(runs.ChargeWork(RunStops::kWorkPerTick * 2 + 1));
  EXPECT_EQ(runs.stop_ticks(), ticks + 2);
  EXPECT_EQ(asked, 3);
  runs.stop_question.ask = [] { return StopQuestion::Answer::kStop; };
  EXPECT_TRUE(runs.PollStop());
  EXPECT_TRUE(runs.Stopping());
  runs.EndRun();
  EXPECT_EQ(runs.runs(), 2u);
}

}  // namespace
}  // namespace pua
