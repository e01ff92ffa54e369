// The desktop player as a whole process. Needs a display (tests/run-gui).
//
//   player_bench start QUEST
//     From the process's start (the fork before exec) to the quest's first
//     page painted in the window, with the time of each step of the way on
//     one line, in milliseconds since the start:
//       exec      main() of the player entered (the dynamic loader is done)
//       app       the application object made
//       window    the main window made (it waits for the browser engine and
//                 its blank page)
//       shown     the window on the screen
//       opened    the quest opened (its opening block run, its page queued)
//       applied   the page's batch applied in the document
//       painted   the quest's text seen in the window's pixels
//     The player's own steps run exactly as pua-player's main() makes them.
//
//   player_bench start ""
//     The same without a quest, to the start page painted (as pua-player
//     shows it when started without one): exec, app, window, shown, painted.
//
//   player_bench theme STORY MOVES_FILE [COUNT]
//     Plays the moves as memory does, then switches "Оформление" from the
//     quest's own look to the dark theme, and 12 times between the light and
//     the dark one, each until the page has its style and layout again, and
//     prints the first, the median and the slowest switch in milliseconds
//     (from the command to the page's answer, and within the page), and a
//     probe with no switch.
//
//   player_bench memory STORY MOVES_FILE [COUNT]
//     Plays COUNT moves (default: all) of MOVES_FILE through the window's
//     page (links followed from the document, as a click would), then prints
//     the resident and proportional memory of the player and of the browser
//     engine's processes that it started, in MiB.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "view/browser/browser_page.h"
#include "view/browser/browser_page_testing.h"

namespace {

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Whether the widget shows dark pixels (text) in its top part.
bool ShowsText(QWidget* widget) {
  const QImage image = widget->grab(QRect(0, 0, widget->width(), 120)).toImage();
  int dark = 0;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      if (qGray(image.pixel(x, y)) < 96) ++dark;
    }
  }
  return dark > 50;
}

int Start(int argc, char** argv, double t0, const QString& quest) {
  const double exec = Now() - t0;
  // As pua-player's main() does, in its order.
  QStringList arguments{"pua-player", quest};
  const pua::PlayerCommand command = pua::ParsePlayerCommand(arguments);
  pua::QuietInformationalLog();
  pua::ChooseViewDrawing();
  pua::PrepareBrowserEngine();
  QApplication app(argc, argv);
  QTemporaryDir settings;  // a first run
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  pua::UseCLocaleForQuestCode();
  pua::NameApplication();
  pua::InstallQtTranslations(QLocale());
  const double made_app = Now() - t0;
  pua::MainWindow form;
  const double made_window = Now() - t0;
  form.show();
  std::map<std::string, double> at;
  QObject::connect(&form.page, &pua::BrowserPage::batchApplied, [&] {
    if (!at.count("applied") && at.count("opened")) at["applied"] = Now() - t0;
  });
  const bool start_page = command.quest.isEmpty();
  if (start_page) form.ShowStartPage();
  QTimer::singleShot(0, &form, [&] {
    at["shown"] = Now() - t0;
    if (start_page) return;
    form.OpenQuestFile(command.quest);
    at["opened"] = Now() - t0;
  });
  QTimer poll;
  poll.setInterval(2);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (start_page ? !at.count("shown") : !at.count("applied")) return;
    if (ShowsText(start_page ? static_cast<QWidget*>(form.start_page())
                             : static_cast<QWidget*>(form.page.view()))) {
      at["painted"] = Now() - t0;
      app.quit();
    }
  });
  poll.start();
  QTimer::singleShot(30000, &app, [&] { app.exit(1); });
  const int status = app.exec();
  if (start_page) {
    std::printf("exec %.1f app %.1f window %.1f shown %.1f painted %.1f\n", exec, made_app,
                made_window, at["shown"], at["painted"]);
  } else {
    std::printf("exec %.1f app %.1f window %.1f shown %.1f opened %.1f applied %.1f painted %.1f\n",
                exec, made_app, made_window, at["shown"], at["opened"], at["applied"],
                at["painted"]);
  }
  return status;
}

// Resident and proportional set sizes, in kB, of a process.
std::pair<long, long> MemoryOf(pid_t pid) {
  long rss = 0, pss = 0;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    if (!(fields >> key >> value)) continue;
    if (key == "Rss:") rss = value;
    if (key == "Pss:") pss = value;
  }
  return {rss, pss};
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> found;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool ok = false;
    const pid_t pid = entry.toInt(&ok);
    if (!ok) continue;
    std::ifstream stat("/proc/" + entry.toStdString() + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(line.substr(paren + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) {
      found.push_back(pid);
      for (pid_t grandchild : ChildrenOf(pid)) found.push_back(grandchild);
    }
  }
  return found;
}

// Plays `count` moves (all when negative) of `moves_file` through the
// window's page, each link followed from the document; -1 when a move finds
// no link. `each` is told after every move.
long PlayMoves(pua::BrowserPage& page, const QString& moves_file, long count,
               const std::function<void(long made)>& each = {}) {
  QFile file(moves_file);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> moves = file.readAll().split('\n');
  long made = 0;
  for (const QByteArray& move : moves) {
    if (move.isEmpty() || (count >= 0 && made >= count)) continue;
    const QString target = QString::fromUtf8(move);
    const QString click =
        QString(
            "(() => { const a = pua.liveLinks().find(a => a.getAttribute('href') === '%1');"
            " if (!a) return false; a.click(); return true; })()")
            .arg(target);
    if (!Evaluate(page, click).toBool()) {
      std::fprintf(stderr, "player_bench: no live link %s after %ld moves\n", move.constData(),
                   made);
      return -1;
    }
    // The click's report comes back on the channel: wait for the move.
    (void)QTest::qWaitFor([&] { return page.Busy(); }, 200);
    WaitUntilSettled(page);
    ++made;
    if (each) each(made);
  }
  return made;
}

// A first run of the window, with `story` opened in it; `run` then does the
// measuring, and its status is the run's.
int WithStory(int argc, char** argv, const QString& story,
              const std::function<int(pua::MainWindow& form, pua::BrowserPage& page)>& run) {
  pua::QuietInformationalLog();
  pua::ChooseViewDrawing();
  pua::PrepareBrowserEngine();
  QApplication app(argc, argv);
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  pua::UseCLocaleForQuestCode();
  pua::NameApplication();
  pua::MainWindow form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  pua::BrowserPage& page = form.page;
  form.OpenQuestFile(story);
  WaitUntilSettled(page);
  return run(form, page);
}

int Theme(int argc, char** argv, const QString& story, const QString& moves_file, long count) {
  return WithStory(argc, argv, story, [&](pua::MainWindow& form, pua::BrowserPage& page) {
    const long made = PlayMoves(page, moves_file, count);
    if (made < 0) return 1;
    QTest::qWait(1000);
    // From the quest's own look to a theme, then between the themes.
    const char* probe =
        "(() => { const t = performance.now(); getComputedStyle(document.body).color;"
        " document.body.offsetHeight; return performance.now() - t; })()";
    double start = Now();
    form.view_menu->dark_theme->trigger();
    const double first_in_page = Evaluate(page, probe).toDouble();
    const double first = Now() - start;
    QAction* looks[] = {form.view_menu->light_theme, form.view_menu->dark_theme};
    std::vector<double> took, in_page;
    for (int i = 0; i < 12; ++i) {
      start = Now();
      looks[i % 2]->trigger();
      // After the style sheet, in the same world: the style and the layout
      // made again before it answers.
      in_page.push_back(Evaluate(page, probe).toDouble());
      took.push_back(Now() - start);
    }
    start = Now();
    const double idle_in_page = Evaluate(page, probe).toDouble();
    const double idle = Now() - start;
    std::sort(took.begin(), took.end());
    std::sort(in_page.begin(), in_page.end());
    const long page_bytes =
        Evaluate(page, "document.documentElement.outerHTML.length").toLongLong();
    std::printf(
        "moves %ld; page %.1f MB of HTML; from the quest's look %.1f ms (%.1f in the page); "
        "between themes median %.1f ms, slowest %.1f ms (in the page median %.1f); "
        "no switch %.1f ms (%.1f)\n",
        made, page_bytes / 1e6, first, first_in_page, (took[5] + took[6]) / 2, took.back(),
        (in_page[5] + in_page[6]) / 2, idle, idle_in_page);
    return 0;
  });
}

int Memory(int argc, char** argv, const QString& story, const QString& moves_file, long count) {
  return WithStory(argc, argv, story, [&](pua::MainWindow&, pua::BrowserPage& page) {
    const double start = Now();
    const long made = PlayMoves(page, moves_file, count, [&](long made) {
      if (made % 2500 == 0) {
        long player = MemoryOf(::getpid()).second, all = player;
        for (pid_t child : ChildrenOf(::getpid())) all += MemoryOf(child).second;
        std::printf("after %ld moves (%.0f s): player pss %.1f MiB, with the engine %.1f MiB\n",
                    made, (Now() - start) / 1e3, player / 1024.0, all / 1024.0);
        std::fflush(stdout);
      }
    });
    if (made < 0) return 1;
    const double seconds = (Now() - start) / 1e3;
    QTest::qWait(1000);
    if (const char* keep = std::getenv("PUA_BENCH_SMAPS")) {  // for a closer look
      std::ifstream from("/proc/self/smaps");
      std::ofstream(keep) << from.rdbuf();
    }
    const auto [own_rss, own_pss] = MemoryOf(::getpid());
    long rss = own_rss, pss = own_pss;
    for (pid_t child : ChildrenOf(::getpid())) {
      const auto [r, p] = MemoryOf(child);
      rss += r;
      pss += p;
    }
    const long page_bytes =
        Evaluate(page, "document.documentElement.outerHTML.length").toLongLong();
    std::printf(
        "moves %ld in %.1f s; page %.1f MB of HTML; player rss %.1f MiB pss %.1f MiB; "
        "with the browser engine's processes rss %.1f MiB pss %.1f MiB\n",
        made, seconds, page_bytes / 1e6, own_rss / 1024.0, own_pss / 1024.0, rss / 1024.0,
        pss / 1024.0);
    return 0;
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // The autosave and the saves go to a data folder of the run's own.
  static QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  if (mode == "start" && argc == 3) {
    // The launcher: the clock starts before the player's process exists.
    const double t0 = Now();
    const pid_t child = fork();
    if (child == 0) {
      const std::string clock = std::to_string(t0);
      execl("/proc/self/exe", argv[0], "child-start", clock.c_str(), argv[2],
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  if (mode == "child-start" && argc == 4) {
    return Start(argc, argv, std::atof(argv[2]), QString::fromLocal8Bit(argv[3]));
  }
  if (mode == "theme" && (argc == 4 || argc == 5)) {
    return Theme(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                 argc == 5 ? std::atol(argv[4]) : -1);
  }
  if (mode == "memory" && (argc == 4 || argc == 5)) {
    return Memory(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                  argc == 5 ? std::atol(argv[4]) : -1);
  }
  std::fprintf(stderr,
               "usage: player_bench start QUEST|\"\"\n"
               "       player_bench theme STORY MOVES_FILE [COUNT]\n"
               "       player_bench memory STORY MOVES_FILE [COUNT]\n");
  return 2;
}
