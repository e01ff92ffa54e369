// The headless page's share of a move on a page that is never cleared: the
// cost must not grow with the output already on the page, so each benchmark
// runs after 1,000 and after 10,000 moves of accumulated output.
//   BM_MoveObserved: a move as the terminal player makes it (the engine's
//     page calls, then the reader's link lookup, which parses the output).
//   BM_MoveUnobserved: the engine's page calls alone; nothing is parsed.
//   BM_MoveObservedStyled: BM_MoveObserved on a page that opened with a
//     style sheet of three dozen rules, some of which match the moves'
//     elements (classes, descendants, children, siblings, :nth-child).
//   BM_TextStyled, BM_TextPlain: the whole page's text after 1,000 of those
//     moves, with and without the sheet, as a dump of the page makes it.
#include <benchmark/benchmark.h>

#include <string>

#include "view/headless/headless_page.h"

namespace pua {
namespace {

// DisableLinks, six writes (text, a picture, four links) and
// FixImageSources, as a move to one location does; with `styled`, the text
// and one link carry classes.
void EngineMove(HeadlessPage& page, int move, bool styled = false) {
  page.DisableLinks();
  std::string n = std::to_string(move);
  page.WriteHtml(styled ? "<span class=\"say\">You are in the hall. Move " + n + ".</span>"
                        : "You are in the hall. Move " + n + ".",
                 true);
  page.WriteHtml("<img src=\"pics/hall.gif\">", false);
  // "В зале темно." in Windows-1251.
  page.WriteHtml("\xC2 \xE7\xE0\xEB\xE5 \xF2\xE5\xEC\xED\xEE.", true);
  page.WriteHtml("<a href=\"yard\">Go to the yard</a><br/>", false);
  page.WriteHtml(styled ? "<a class=\"exit\" href=\"cellar\">Go down to the cellar</a><br/>"
                        : "<a href=\"cellar\">Go down to the cellar</a><br/>",
                 false);
  page.WriteHtml("<a href=\"hall" + n + "\">Stay</a><br/>", false);
  page.FixImageSources("/opt/player/");
}

// Three dozen rules of the kinds quests write, a few of which match.
constexpr char kSheet[] =
    "<style>body{font-family:serif;text-transform:none} .say{text-transform:uppercase}"
    " .hint{display:none} .hint.shown{display:inline} a.exit{visibility:visible}"
    " #inventory{display:none} #inventory.open{display:block} div.box > p{white-space:pre}"
    " ul.menu li{display:inline} ul.menu li:first-child{display:none} table.map td{white-space:"
    "nowrap} .note, .aside{visibility:hidden} .note b, .aside b{visibility:visible}"
    " h1 + p{text-transform:capitalize} h2 ~ p{text-transform:lowercase} [data-hidden]{display:none}"
    " a[href^=\"http\"]{display:none} p:nth-child(2n+1){white-space:normal} .secret{display:none}"
    " .secret.found{display:inline} .dark span{visibility:hidden} .lit span{visibility:visible}"
    " .title{text-transform:uppercase} .small{text-transform:lowercase} pre.code{white-space:pre}"
    " .poem{white-space:pre-line} .gone{display:none !important} .cap{text-transform:capitalize}"
    " nav a{display:inline} footer{display:none} header .logo{display:none} .row > .cell"
    "{display:inline} .cell:last-child{display:none} .debug{display:none} .npc .name{text-transform:"
    "capitalize} .item:not(.known){visibility:hidden} .map .room{display:inline}</style>";

void BM_MoveObservedStyled(benchmark::State& state) {
  HeadlessPage page;
  page.WriteHtml(kSheet, false);
  int move = 0;
  for (; move < state.range(0); ++move) {
    EngineMove(page, move, true);
    page.FindLiveLink("yard");
  }
  for (auto _ : state) {
    EngineMove(page, move++, true);
    benchmark::DoNotOptimize(page.FindLiveLink("yard"));
  }
  state.counters["links"] = static_cast<double>(page.LiveLinks().size());
}
BENCHMARK(BM_MoveObservedStyled)->Arg(1000)->Arg(10000);

void TextAfterMoves(benchmark::State& state, bool sheet) {
  HeadlessPage page;
  if (sheet) page.WriteHtml(kSheet, false);
  for (int move = 0; move < 1000; ++move) EngineMove(page, move, true);
  for (auto _ : state) benchmark::DoNotOptimize(page.Text());
}
void BM_TextStyled(benchmark::State& state) { TextAfterMoves(state, true); }
void BM_TextPlain(benchmark::State& state) { TextAfterMoves(state, false); }
BENCHMARK(BM_TextStyled);
BENCHMARK(BM_TextPlain);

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
