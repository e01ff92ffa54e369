// The desktop player's session commands on the benchmark story
// (bench/make-story), in the real window: from the command to the page
// shown (the replay's output taken by the browser's document and laid out).
//   BM_DesktopLoad: loading a save of N moves into a page that holds little
//     of it (the opening and a move, from a short save loaded untimed), to
//     the reader's part shown: every batch taken but the pieces of older
//     output filled in afterwards, laid out, its live links there and the
//     view at the end (filled_*: to the last piece in).
//   BM_DesktopReload: loading the same save again, onto the page it made.
//   BM_DesktopBack: going back one move at N moves (then forward again,
//     untimed).
// The counters give the distribution over the iterations, in milliseconds.
// Needs a display:
//   tests/run-gui build/bench/session_gui_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "app/main_window.h"
#include "app/session_commands.h"
#include "bench/session_story.h"
#include "view/browser/browser_page.h"
#include "view/browser/browser_page_testing.h"

namespace pua {
namespace {

using Clock = std::chrono::steady_clock;

// The save of a walk of `moves` moves, as a file.
QString SaveFile(int64_t moves) {
  const QString path = QString::fromStdString(
      (std::filesystem::path(StoryOf(moves).path).parent_path() / "walk.puasave").string());
  if (!QFile::exists(path)) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) std::abort();
    file.write(QByteArray::fromStdString(SaveOf(moves)));
  }
  return path;
}

struct Window {
  pua::MainWindow form;
  Window() {
    // Taking a long page keeps the renderer busy past the seconds after
    // which the window would ask about a hanging page script.
    form.page.stop_question.after = std::chrono::hours(1);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) qFatal("the window was not shown");
    WaitUntilSettled(form.page);
  }
  // Waits for the page to be shown: the document has taken every batch and
  // is laid out (`filled` false: every batch but the pieces of the older
  // output a fresh replay fills in afterwards; then the reader's part is
  // laid out, its live links there and the view at the end).
  bool Shown(bool filled = true) {
    if (!WaitUntilSettled(form.page, 600000, filled)) return false;
    if (filled) return Evaluate(form.page, "document.body.scrollHeight", 600000).toInt() > 0;
    return Evaluate(form.page,
                    "pua.liveLinks().length > 0 && scrollY > 0 && "
                    "scrollY + innerHeight >= document.documentElement.scrollHeight - 1",
                    600000)
        .toBool();
  }
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void Report(benchmark::State& state, const std::vector<double>& ms,
            const std::string& prefix = "") {
  if (ms.empty()) return;
  state.counters[prefix + "p50_ms"] = Percentile(ms, 0.50);
  state.counters[prefix + "p95_ms"] = Percentile(ms, 0.95);
  state.counters[prefix + "max_ms"] = Percentile(ms, 1.0);
}

// Each benchmark runs 20 times at 10,000 moves and 3 times at 100,000.
void Register(const char* name, void (*bench)(benchmark::State&)) {
  for (const auto& [moves, runs] : {std::pair{10000, 20}, std::pair{100000, 3}}) {
    benchmark::RegisterBenchmark(name, bench)
        ->Arg(moves)
        ->Iterations(runs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

void BM_DesktopLoad(benchmark::State& state) {
  const QString save = SaveFile(state.range(0));
  const QString short_save = SaveFile(1);
  Window window;
  std::vector<double> ms;
  std::vector<double> filled_ms;  // to the older output filled in
  for (auto _ : state) {
    // Into a page that holds none of it (but the opening and a move).
    state.PauseTiming();
    if (!window.form.session_commands()->LoadFile(short_save) || !window.Shown()) {
      state.SkipWithError("the short save did not load");
      break;
    }
    state.ResumeTiming();
    const auto start = Clock::now();
    if (!window.form.session_commands()->LoadFile(save) || !window.Shown(/*filled=*/false)) {
      state.SkipWithError("the save did not load");
      break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!window.Shown()) {
      state.SkipWithError("the save was not filled in");
      break;
    }
    filled_ms.push_back(std::chrono::duration<double>(Clock::now() - start).count() * 1000);
    state.SetIterationTime(seconds);
    ms.push_back(seconds * 1000);
  }
  Report(state, ms);
  Report(state, filled_ms, "filled_");
}

// The same save again, onto the page it made.
void BM_DesktopReload(benchmark::State& state) {
  const QString save = SaveFile(state.range(0));
  Window window;
  if (!window.form.session_commands()->LoadFile(save) || !window.Shown()) {
    state.SkipWithError("the save did not load");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!window.form.session_commands()->LoadFile(save) || !window.Shown()) {
      state.SkipWithError("the save did not load");
      break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    ms.push_back(seconds * 1000);
  }
  Report(state, ms);
}

void BM_DesktopBack(benchmark::State& state) {
  const QString save = SaveFile(state.range(0) + 1);
  Window window;
  if (!window.form.session_commands()->LoadFile(save) || !window.Shown()) {
    state.SkipWithError("the save did not load");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    window.form.session_commands()->Back();
    if (!window.Shown()) {
      state.SkipWithError("the page did not show");
      break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    ms.push_back(seconds * 1000);
    window.form.session_commands()->Forward();
    window.Shown();
  }
  Report(state, ms);
}

}  // namespace
}  // namespace pua

int main(int argc, char** argv) {
  // The autosave and saves go to a folder of the run's own.
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  pua::ChooseViewDrawing();
  pua::PrepareBrowserEngine();
  QApplication app(argc, argv);
  pua::UseCLocaleForQuestCode();
  pua::NameApplication();
  pua::Register("BM_DesktopLoad", pua::BM_DesktopLoad);
  pua::Register("BM_DesktopReload", pua::BM_DesktopReload);
  pua::Register("BM_DesktopBack", pua::BM_DesktopBack);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
