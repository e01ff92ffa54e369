// The browser page's latency: from a reader's click on a link (a real mouse
// event on the view) to the browser holding the new page (the batch of the
// move applied to the document: old links inert, new text and links written,
// scrolled into view). On a fresh page, and with the output of 10,000 earlier
// moves standing on it (the story never clears the page).
//
// Every iteration is one move; the counters give the distribution over the
// moves of the run, in milliseconds. Before each click the page is left alone
// for a moment, as a reader reads, so that a click does not queue behind the
// painting of the move before. Needs a display:
//   tests/run-gui build/bench/browser_page_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench/story.h"
#include "engine/quest/quest.h"
#include "text/cp1251.h"
#include "view/browser/browser_page.h"
#include "view/browser/browser_page_testing.h"

namespace pua {
namespace {

constexpr int kLocations = 100;
constexpr int kLinks = 4;
constexpr int kReadingMs = 150;

// The targets of each location's links, read from the story.
std::map<std::string, std::vector<std::string>> LinksOf(const std::string& story) {
  std::map<std::string, std::vector<std::string>> links;
  std::string current;
  const std::regex link(R"(btnl\('([^']*)')");
  size_t start = 0;
  while (start < story.size()) {
    size_t end = story.find('\n', start);
    if (end == std::string::npos) end = story.size();
    const std::string line = story.substr(start, end - start);
    if (!line.empty() && line[0] == ':') current = line.substr(1);
    std::smatch m;
    if (std::regex_search(line, m, link)) links[current].push_back(m[1]);
    start = end + 1;
  }
  return links;
}

class Player {
 public:
  Player()
      : page_(QCoreApplication::applicationDirPath()),
        quest_(page_, Utf8ToCp1251(ApplicationFolder())) {
    page_.widget()->resize(870, 620);
    page_.widget()->show();
    if (!QTest::qWaitForWindowExposed(page_.widget())) qFatal("the page was not shown");
    page_.ShowBlankPage();
    WaitUntilSettled(page_);
    quest_.InitScriptHost();
    quest_.RegisterScriptFunctions();
    page_.SetBeforeNavigate([this](const std::string& url, bool& cancel) {
      quest_.HandleNavigation(url, cancel);
      moved_ = true;
    });
    QObject::connect(&page_, &BrowserPage::batchApplied, [this] {
      if (moved_ && waiting_) waiting_->quit();
    });

    const std::string story = GenerateStory(kLocations, kLinks, false);
    links_ = LinksOf(story);
    path_ = (std::filesystem::temp_directory_path() /
             ("pua-browser-bench-" + std::to_string(::getpid()) + ".pua"))
                .string();
    std::ofstream(path_, std::ios::binary) << story;
    quest_.OpenQuest(path_);
    page_.Flush();
    WaitUntilSettled(page_);
  }
  ~Player() { std::filesystem::remove(path_); }

  // Moves straight through the engine, without clicks: the page collects
  // the output of many moves per batch.
  void Prefill(int moves) {
    for (int i = 0; i < moves; ++i) {
      bool cancel = false;
      quest_.HandleNavigation(NextTarget(), cancel);
      if (i % 250 == 249) page_.Flush();
    }
    page_.Flush();
    WaitUntilSettled(page_, 600000);
  }

  // One move by a mouse click; returns the seconds from the click to the
  // browser holding the page, or a negative value when something failed.
  double Click() {
    const std::string target = NextTarget();
    const QVariantList at =
        Evaluate(page_, QString("(() => { const a = pua.liveLinks().find("
                                "a => a.getAttribute('href') === '%1');"
                                " if (!a) return null; a.scrollIntoView({block: 'nearest'});"
                                " const r = a.getClientRects()[0];"
                                " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                            .arg(QString::fromStdString(target)))
            .toList();
    if (at.size() != 2) return -1;
    const QPoint point(static_cast<int>(at[0].toDouble()), static_cast<int>(at[1].toDouble()));
    QWidget* input = page_.view()->focusProxy();
    QTest::mouseMove(input, point);
    // The reader reads before choosing: the previous move has been painted.
    QTest::qWait(kReadingMs);
    QEventLoop loop;
    waiting_ = &loop;
    moved_ = false;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(input, Qt::LeftButton, {}, point);
    if (!moved_) loop.exec();
    const auto stop = std::chrono::steady_clock::now();
    waiting_ = nullptr;
    if (!moved_) return -1;
    WaitUntilSettled(page_);
    return std::chrono::duration<double>(stop - start).count();
  }

 private:
  // Follows the story's links in a fixed pattern; the page's live links are
  // those of the current location.
  std::string NextTarget() {
    const std::vector<std::string>& here = links_[current_];
    current_ = here[(step_++ * 7 + 3) % here.size()];
    return current_;
  }

  BrowserPage page_;
  Quest quest_;
  std::map<std::string, std::vector<std::string>> links_;
  std::string current_ = "loc0";
  size_t step_ = 0;
  std::string path_;
  bool moved_ = false;
  QEventLoop* waiting_ = nullptr;
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void BM_ClickToPage(benchmark::State& state) {
  Player player;
  player.Prefill(static_cast<int>(state.range(0)));
  std::vector<double> ms;
  for (auto _ : state) {
    const double seconds = player.Click();
    if (seconds < 0) {
      state.SkipWithError("the click did not make a move");
      break;
    }
    state.SetIterationTime(seconds);
    ms.push_back(seconds * 1000);
  }
  if (ms.empty()) return;
  state.counters["p50_ms"] = Percentile(ms, 0.50);
  state.counters["p95_ms"] = Percentile(ms, 0.95);
  state.counters["max_ms"] = Percentile(ms, 1.0);
}
BENCHMARK(BM_ClickToPage)
    ->ArgName("moves_on_page")
    ->Arg(0)
    ->Arg(10000)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pua

int main(int argc, char** argv) {
  pua::PrepareBrowserEngine();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
