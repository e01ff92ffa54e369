// The session journal's costs on the benchmark story (bench/make-story): a
// page that is never cleared, so that after 10,000 moves it holds about 3 MB.
//   BM_LoadSave: a save of N moves, from its bytes to the page shown as
//     pua-play shows it after /load (its text and its live links), in a
//     session that has shown as long a page before (the page keeps its
//     memory for the next).
//   BM_LoadSaveFresh: the same in a fresh session, as `pua-play --load`
//     starts (the page's memory comes new from the system).
//   BM_BackOne: going back one move at N moves, to the page shown.
//   BM_ReplayOnly: the replay of N moves alone, nothing observed.
//   BM_ShowPage: observing the page a replay of N moves made, alone: its
//     parse (with the live links) and its text.
//   BM_ParseJournal: reading a save of N moves into events.
//   BM_ParseManyKeys: reading a save whose one move holds N keys of its
//     own (about 12 bytes each): the time grows with N, not N squared.
//   BM_HeaderOfLongLocation: the header line of a session whose last move
//     went to a target of N bytes, as every move's autosave writes it.
//   BM_HeaderAfterMoves: the header of a session of N moves, made at every
//     move that an autosave or pua-play --save writes: flat in N.
//   BM_LiveMove: a move as pua-play makes it on standard input (the link
//     found among the live links, clicked, the engine's handler), with the
//     journal kept as always.
//   BM_PlanManyOpens: planning the load of a save that opens a quest of
//     60 MB N times (the Arg), under three names.
// Each other Arg is the number of moves. Run from the build tree:
//   build/bench/session_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/session_story.h"
#include "tools/explorer/memory_policy.h"

namespace pua {
namespace {

// A session on a headless page, as pua-play has it.
struct Player : HeadlessPlayer {
  // What pua-play shows after a load or a move back.
  void Show() {
    benchmark::DoNotOptimize(page.Text());
    benchmark::DoNotOptimize(page.LiveLinks());
  }
};

void CountLoad(benchmark::State& state, const std::string& bytes) {
  state.counters["bytes_per_move"] =
      static_cast<double>(bytes.size() - kHeaderBytes) / static_cast<double>(state.range(0) + 1);
  state.counters["us_per_move"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LoadSave(benchmark::State& state) {
  const std::string& bytes = SaveOf(state.range(0));
  Player player;
  {
    ParsedJournal save = ParseJournal(bytes, "save");
    player.session.Load(save.events, Session::PlanLoad(save.events, "", ""));
    player.Show();
  }
  for (auto _ : state) {
    ParsedJournal save = ParseJournal(bytes, "save");
    LoadPlan plan = Session::PlanLoad(save.events, "", "");
    ReplayOutcome outcome = player.session.Load(save.events, plan);
    if (!outcome.complete()) state.SkipWithError(outcome.Message().c_str());
    player.Show();
  }
  CountLoad(state, bytes);
}
BENCHMARK(BM_LoadSave)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LoadSaveFresh(benchmark::State& state) {
  const std::string& bytes = SaveOf(state.range(0));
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
  CountLoad(state, bytes);
}
BENCHMARK(BM_LoadSaveFresh)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_BackOne(benchmark::State& state) {
  const std::string& bytes = SaveOf(state.range(0) + 1);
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
  const std::string& bytes = SaveOf(state.range(0));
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
  const std::string& bytes = SaveOf(state.range(0));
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
  const std::string& bytes = SaveOf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ParseJournal(bytes, "save"));
}
BENCHMARK(BM_ParseJournal)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ParseManyKeys(benchmark::State& state) {
  std::string line = "{\"go\":\"about:blanka\",\"d\":\"0\"";
  for (int64_t i = 0; i < state.range(0); ++i) line += ",\"k" + std::to_string(i) + "\":0";
  const std::string bytes =
      "{\"pua_journal\":1}\n{\"open\":\"q.pua\",\"sha256\":\"\",\"d\":\"0\"}\n" + line + "}\n";
  for (auto _ : state) benchmark::DoNotOptimize(ParseJournal(bytes, "save"));
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_ParseManyKeys)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_HeaderAfterMoves(benchmark::State& state) {
  const std::string& bytes = SaveOf(state.range(0));
  ParsedJournal save = ParseJournal(bytes, "save");
  Player player;
  player.session.Load(save.events, Session::PlanLoad(save.events, "", ""));
  for (auto _ : state) benchmark::DoNotOptimize(HeaderLine(player.session.Header()));
}
BENCHMARK(BM_HeaderAfterMoves)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_HeaderOfLongLocation(benchmark::State& state) {
  JournalHeader header;
  header.quest = "q.pua";
  header.location = std::string(static_cast<size_t>(state.range(0)), 'x');
  header.preview = std::string(200, 'p');
  for (auto _ : state) benchmark::DoNotOptimize(HeaderLine(header));
}
BENCHMARK(BM_HeaderOfLongLocation)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);

void BM_LiveMove(benchmark::State& state) {
  const BenchStory& story = StoryOf(state.range(0));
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

void BM_PlanManyOpens(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("pua-plan-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path quest = dir / "big.pua";
  {
    std::ofstream out(quest, std::ios::binary);
    out << ":start\np('start')\nendl\n";
    const std::string line = "-- " + std::string(96, 'f') + "\n";
    for (int i = 0; i < 600000; ++i) out << line;
  }
  fs::create_symlink("big.pua", dir / "link.pua");
  const std::string names[] = {quest.string(), (dir / "." / "big.pua").string(),
                               (dir / "link.pua").string()};
  const std::string sha256 = QuestFileSha256(quest.string());
  std::vector<JournalEvent> events;
  for (int64_t i = 0; i < state.range(0); ++i) {
    JournalEvent open;
    open.kind = JournalEvent::Kind::kOpen;
    open.text = names[i % 3];
    open.sha256 = sha256;
    events.push_back(open);
  }
  for (auto _ : state) {
    LoadPlan plan = Session::PlanLoad(events, "", "");
    if (!plan.missing.empty() || !plan.changed.empty()) state.SkipWithError("not found as saved");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_PlanManyOpens)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pua

// Set up as pua-play sets up its process.
int main(int argc, char** argv) {
  pua::KeepFreedMemoryForReuse();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
