// The headless page's share of a move on a page that is never cleared: the
// cost must not grow with the output already on the page, so each benchmark
// runs after 1,000 and after 10,000 moves of accumulated output.
//   BM_MoveObserved: a move as the terminal player makes it (the engine's
//     page calls, then the reader's link lookup, which parses the output).
//   BM_MoveUnobserved: the engine's page calls alone; nothing is parsed.
#include <benchmark/benchmark.h>

#include <string>

#include "view/headless/headless_page.h"

namespace pua {
namespace {

// DisableLinks, six writes (text, a picture, four links) and
// FixImageSources, as a move to one location does.
void EngineMove(HeadlessPage& page, int move) {
  page.DisableLinks();
  std::string n = std::to_string(move);
  page.WriteHtml("You are in the hall. Move " + n + ".", true);
  page.WriteHtml("<img src=\"pics/hall.gif\">", false);
  // "В зале темно." in Windows-1251.
  page.WriteHtml("\xC2 \xE7\xE0\xEB\xE5 \xF2\xE5\xEC\xED\xEE.", true);
  page.WriteHtml("<a href=\"yard\">Go to the yard</a><br/>", false);
  page.WriteHtml("<a href=\"cellar\">Go down to the cellar</a><br/>", false);
  page.WriteHtml("<a href=\"hall" + n + "\">Stay</a><br/>", false);
  page.FixImageSources("/opt/player/");
}

void BM_MoveObserved(benchmark::State& state) {
  HeadlessPage page;
  int move = 0;
  for (; move < state.range(0); ++move) {
    EngineMove(page, move);
    page.FindLiveLink("yard");
  }
  for (auto _ : state) {
    EngineMove(page, move++);
    benchmark::DoNotOptimize(page.FindLiveLink("yard"));
  }
  state.counters["links"] = static_cast<double>(page.LiveLinks().size());
}
BENCHMARK(BM_MoveObserved)->Arg(1000)->Arg(10000);

void BM_MoveUnobserved(benchmark::State& state) {
  // Nothing is parsed, so everything written stays pending: more than a
  // page may hold in a normal play.
  HeadlessPage page(true, size_t{16} << 30);
  int move = 0;
  for (; move < state.range(0); ++move) EngineMove(page, move);
  for (auto _ : state) EngineMove(page, move++);
}
BENCHMARK(BM_MoveUnobserved)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace pua

BENCHMARK_MAIN();
