// The session journal's costs on the benchmark story (bench/make-story): a
// page that is never cleared, so that after 10,000 moves it holds about 3 MB.
//   BM_LoadSave: a save of N moves, from its bytes to the page shown as
//     pua-play shows it after /load (its text and its live links).
//   BM_BackOne: going back one move at N moves, to the page shown.
//   BM_ReplayOnly: the replay of N moves alone, nothing observed.
//   BM_ShowPage: observing the page a replay of N moves made, alone: its
//     parse (with the live links) and its text.
//   BM_ParseJournal: reading a save of N moves into events.
//   BM_LiveMove: a move as pua-play makes it on standard input (the link
//     found among the live links, clicked, the engine's handler), with the
//     journal kept as always.
// Each Arg is the number of moves. Run from the build tree:
//   build/bench/session_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cp1251.h"
#include "engine/journal.h"
#include "engine/session.h"
#include "view/headless_page.h"

namespace pua {
namespace {

namespace fs = std::filesystem;

// The story and a walk of `moves` moves, made once per size.
struct Story {
  std::string path;                  // the quest
  std::vector<std::string> targets;  // Windows-1251
};

const Story& StoryOf(int64_t moves) {
  static std::map<int64_t, Story> stories;
  auto it = stories.find(moves);
  if (it != stories.end()) return it->second;
  const fs::path dir =
      fs::temp_directory_path() /
      ("pua-session-bench-" + std::to_string(::getpid()) + "-" + std::to_string(moves));
  const std::string command = std::string("'") + PUA_SOURCE_DIR + "/bench/make-story' '" +
                              dir.string() + "' " + std::to_string(moves);
  if (std::system(command.c_str()) != 0) std::abort();
  Story story;
  story.path = (dir / "story.pua").string();
  std::ifstream in(dir / "moves.txt");
  for (std::string line; std::getline(in, line);) story.targets.push_back(Utf8ToCp1251(line));
  return stories[moves] = std::move(story);
}

// A session on a headless page, wired as pua-play wires one.
struct Player {
  HeadlessPage page;
  Session session{page, "/opt/player/"};
  Player() {
    page.SetBeforeNavigate(
        [this](const std::string& url, bool& cancel) { session.Navigate(url, cancel); });
    session.Start();
  }
  // What pua-play shows after a load or a move back.
  void Show() {
    benchmark::DoNotOptimize(page.Text());
    benchmark::DoNotOptimize(page.LiveLinks());
  }
};

// The save's bytes after a live play of the walk.
std::string SaveOf(int64_t moves) {
  static std::map<int64_t, std::string> saves;
  auto it = saves.find(moves);
  if (it != saves.end()) return it->second;
  const Story& story = StoryOf(moves);
  Player player;
  player.session.Open(story.path);
  for (const std::string& t : story.targets) {
    if (!player.page.Click(t)) std::abort();
  }
  return saves[moves] = JournalText(player.session.Header(), player.session.events());
}

void BM_LoadSave(benchmark::State& state) {
  const std::string bytes = SaveOf(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto player = std::make_unique<Player>();
    state.ResumeTiming();
    ParsedJournal save = ParseJournal(bytes, "save");
    LoadPlan plan = Session::PlanLoad(save.events, "", "");
    ReplayOutcome outcome = player->session.Load(save.events, plan);
    if (!outcome.complete()) state.SkipWithError(outcome.Message().c_str());
    player->Show();
    state.PauseTiming();
    player.reset();
    state.ResumeTiming();
  }
  state.counters["bytes_per_move"] =
      static_cast<double>(bytes.size() - kHeaderBytes) / static_cast<double>(state.range(0) + 1);
  state.counters["us_per_move"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadSave)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_BackOne(benchmark::State& state) {
  const std::string bytes = SaveOf(state.range(0) + 1);
  ParsedJournal save = ParseJournal(bytes, "save");
  Player player;
  player.session.Load(save.events, Session::PlanLoad(save.events, "", ""));
  player.Show();
  for (auto _ : state) {
    ReplayOutcome outcome = player.session.Back();
    if (!outcome.complete()) state.SkipWithError(outcome.Message().c_str());
    player.Show();
    state.PauseTiming();
    player.session.Forward();
    player.Show();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BackOne)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReplayOnly(benchmark::State& state) {
  const std::string bytes = SaveOf(state.range(0));
  ParsedJournal save = ParseJournal(bytes, "save");
  LoadPlan plan = Session::PlanLoad(save.events, "", "");
  for (auto _ : state) {
    state.PauseTiming();
    auto player = std::make_unique<Player>();
    state.ResumeTiming();
    player->session.Load(save.events, plan);
    state.PauseTiming();
    player.reset();
    state.ResumeTiming();
  }
  state.counters["us_per_move"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReplayOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ShowPage(benchmark::State& state) {
  const std::string bytes = SaveOf(state.range(0));
  ParsedJournal save = ParseJournal(bytes, "save");
  LoadPlan plan = Session::PlanLoad(save.events, "", "");
  using Clock = std::chrono::steady_clock;
  double parse = 0, text = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto player = std::make_unique<Player>();
    player->session.Load(save.events, plan);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(player->page.LiveLinks());  // parses the page
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(player->page.Text());
    const auto t2 = Clock::now();
    parse += std::chrono::duration<double, std::milli>(t1 - t0).count();
    text += std::chrono::duration<double, std::milli>(t2 - t1).count();
    state.PauseTiming();
    player.reset();
    state.ResumeTiming();
  }
  state.counters["parse_ms"] = parse / static_cast<double>(state.iterations());
  state.counters["text_ms"] = text / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ShowPage)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ParseJournal(benchmark::State& state) {
  const std::string bytes = SaveOf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ParseJournal(bytes, "save"));
}
BENCHMARK(BM_ParseJournal)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LiveMove(benchmark::State& state) {
  const Story& story = StoryOf(state.range(0));
  using Clock = std::chrono::steady_clock;
  Clock::duration total{};
  int64_t moves = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto player = std::make_unique<Player>();
    player->session.Open(story.path);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    for (const std::string& t : story.targets) player->page.Click(t);
    total += Clock::now() - t0;
    moves += static_cast<int64_t>(story.targets.size());
    state.PauseTiming();
    player.reset();
    state.ResumeTiming();
  }
  state.counters["us_per_move"] =
      std::chrono::duration<double, std::micro>(total).count() / static_cast<double>(moves);
}
BENCHMARK(BM_LiveMove)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pua

BENCHMARK_MAIN();
