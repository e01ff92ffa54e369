// Author mode's reload: from the moment a quest file has been saved to the
// page showing the edit at the place the play had reached, in the real
// window with author mode on. Needs a display:
//   tests/run-gui build/bench/author_reload_bench [MOVES...]
//
// For each count of moves (default 10, 100 and 1000) the window opens the
// benchmark story (bench/story.h), in a version that starts a fresh page at
// every move and one that never does, makes that many moves, then saves an
// edit of every location's heading 20 times, a moment apart, as an author
// saves. Each save is timed from the file's close to
//   replayed: the session replayed onto the new text (the watcher's settling
//             delay, the replay and its headless guide included), and
//   shown:    the browser holding the new page (its batch applied).
// Printed: the median, 95th percentile and worst of each, in milliseconds.
#include <time.h>

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/author_mode.h"
#include "app/main_window.h"
#include "bench/story.h"
#include "view/browser/browser_page.h"
#include "view/browser/browser_page_testing.h"

namespace {

constexpr int kLocations = 100;
constexpr int kLinks = 4;
constexpr int kSaves = 20;
constexpr int kReadingMs = 150;

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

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

bool Write(const QString& path, const std::string& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const bool ok =
      file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
  file.close();
  return ok;
}

std::string Edited(std::string story, int version) {
  const std::string from = "<h3>Room ", to = "<h3>Room v" + std::to_string(version) + " ";
  for (size_t at = 0; (at = story.find(from, at)) != std::string::npos; at += to.size())
    story.replace(at, from.size(), to);
  return story;
}

struct Figures {
  double p50, p95, worst;
};

Figures Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
  return {at(0.5), at(0.95), v.back()};
}

// In a window of its own, so that the session holds this run's moves alone.
bool Run(const QString& path, bool clear, int moves) {
  pua::MainWindow form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return false;
  const std::string story = pua::GenerateStory(kLocations, kLinks, clear);
  const auto links = LinksOf(story);
  if (!Write(path, story)) return false;
  form.OpenQuestFile(path);
  pua::BrowserPage& page = form.page;
  WaitUntilSettled(page);
  std::string at = "loc0";
  for (int i = 0; i < moves; ++i) {
    const std::string to = links.at(at)[static_cast<size_t>(i) % kLinks];
    form.RunCommand([&] {
      bool cancel = false;
      form.session->Navigate("about:blank" + to, cancel);
    });
    at = to;
  }
  WaitUntilSettled(page);
  std::vector<double> replayed, shown;
  for (int save = 1; save <= kSaves; ++save) {
    QTest::qWait(kReadingMs);
    QSignalSpy reloaded(form.author_mode, &pua::AuthorMode::reloaded);
    if (!Write(path, Edited(story, save))) return false;
    const double t0 = Now();
    if (!reloaded.wait(30000)) {
      std::fprintf(stderr, "author_reload_bench: no reload\n");
      return false;
    }
    const double t1 = Now();
    WaitUntilSettled(page);
    const double t2 = Now();
    const std::string marker = "Room v" + std::to_string(save) + " ";
    if (!Evaluate(page, "document.body.innerText")
             .toString()
             .contains(QString::fromStdString(marker))) {
      std::fprintf(stderr, "author_reload_bench: the page lacks the edit\n");
      return false;
    }
    if (form.session->events().size() != static_cast<size_t>(moves) + 1) {
      QTest::qWait(50);
      const pua::ProblemsPanel& panel = *form.author_mode->problems;
      std::fprintf(stderr, "author_reload_bench: the replay stopped early: %s\n",
                   panel.EntryCount() > 0 ? panel.Entry(0)->text(3).toStdString().c_str() : "");
      return false;
    }
    replayed.push_back(t1 - t0);
    shown.push_back(t2 - t0);
  }
  const Figures r = Of(replayed), s = Of(shown);
  std::printf(
      "%-18s %5d moves: replayed p50 %6.1f p95 %6.1f max %6.1f ms; shown p50 %6.1f p95 %6.1f "
      "max %6.1f ms\n",
      clear ? "fresh page a move," : "one growing page,", moves, r.p50, r.p95, r.worst, s.p50,
      s.p95, s.worst);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  pua::QuietInformationalLog();
  pua::ChooseViewDrawing();
  pua::PrepareBrowserEngine();
  QApplication app(argc, argv);
  pua::UseCLocaleForQuestCode();
  QTemporaryDir settings, data, quests;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  pua::NameApplication();
  QSettings().setValue("author/mode", true);
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10, 100, 1000};
  for (bool clear : {true, false}) {
    for (int moves : counts) {
      if (!Run(quests.filePath("story.pua"), clear, moves)) return 1;
    }
  }
  return 0;
}
