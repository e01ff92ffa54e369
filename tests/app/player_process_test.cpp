// The desktop player as a process of its own, as a reader runs it: a real
// click on its window, the process killed right after the click's page
// showed, and a new player that continues from that click. The killed
// player runs under a Russian locale, so the same test shows that quest
// code writes, reads and orders as in every other player: the new one
// replays the journal to the same digests.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/session_commands.h"
#include "tests/app/saves_support.h"
#include "tests/view/browser/gui_support.h"
#include "text/cp1251.h"

namespace pua::testing {
namespace {

// Each page is one block of colour, so that a look at the window tells
// which page it shows; the link fills the first.
constexpr char kQuest[] =
    ":начало\n"
    "cls()\n"
    "println('<a href=\"дальше\" style=\"display:block;height:3000px;background:#ff0000\">"
    "Дальше</a>')\n"
    "endl\n"
    ":дальше\n"
    "cls()\n"
    "println('<div style=\"height:3000px;background:#00ff00\">' .. 1.5 .. ' ' .. "
    "tostring(tonumber('2.5')) .. ' ' .. tostring('a' < 'B') .. '</div>')\n"
    "endl\n";

// A Russian locale made for the run, in `folder` (the system may have none
// installed); false when it cannot be made. It writes numbers with a comma.
bool MakeRussianLocale(const QString& folder) {
  QProcess localedef;
  localedef.start("localedef", {"-i", "ru_RU", "-f", "UTF-8", folder + "/ru_RU.UTF-8"});
  if (!localedef.waitForFinished(120000)) return false;
  const QByteArray old = qgetenv("LOCPATH");
  qputenv("LOCPATH", folder.toUtf8());
  locale_t ru = newlocale(LC_ALL_MASK, "ru_RU.UTF-8", nullptr);
  const bool comma = ru != nullptr && std::string(nl_langinfo_l(RADIXCHAR, ru)) == ",";
  if (ru != nullptr) freelocale(ru);
  if (old.isNull())
    qunsetenv("LOCPATH");
  else
    qputenv("LOCPATH", old);
  return comma;
}

// What xdotool prints, trimmed; empty when it fails.
QString XdoTool(const QStringList& arguments) {
  QProcess xdotool;
  xdotool.start("xdotool", arguments);
  if (!xdotool.waitForFinished(10000) || xdotool.exitCode() != 0) return {};
  return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

// The colour at the middle of window `id` of another process.
QColor MiddleOf(WId id) {
  const QImage image = QGuiApplication::primaryScreen()->grabWindow(id).toImage();
  if (image.width() < 200 || image.height() < 200) return {};
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

bool Near(const QColor& a, const QColor& b) {
  return a.isValid() && std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
         std::abs(a.blue() - b.blue()) < 40;
}

// pua-player started on `quest` with `env`, as a reader starts it; killed
// when this goes, if it still runs.
struct Player {
  Player(const QString& quest, const QProcessEnvironment& env) {
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(PUA_PLAYER, {quest});
    EXPECT_TRUE(process.waitForStarted());
  }
  ~Player() {
    if (process.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
      process.waitForFinished();
    }
  }
  qint64 processId() const { return process.processId(); }
  // Its window, once it shows the first page of the quests here (red); 0
  // when none did within `timeout_ms`.
  WId RedWindow(int timeout_ms) {
    WId window = 0;
    (void)QTest::qWaitFor(
        [&] {
          const QStringList ids =
              XdoTool({"search", "--onlyvisible", "--pid", QString::number(processId()), "."})
                  .split('\n', Qt::SkipEmptyParts);
          for (const QString& id : ids) {
            if (Near(MiddleOf(id.toULongLong()), Qt::red)) window = id.toULongLong();
          }
          return window != 0;
        },
        timeout_ms);
    return window;
  }
  QProcess process;
};

TEST(PlayerProcess, AKilledPlayerContinuesFromTheClickItShowedLastUnderAnyLocale) {
  const QString start_dir = QDir::currentPath();
  QTemporaryDir dir;
  const QString quest = dir.filePath("цвета.pua");
  {
    QFile file(quest);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(Utf8ToCp1251(kQuest)));
  }
  RemoveAutosaves(SessionCommands::DataFolder());

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));  // the reader's settings stay apart
  const bool russian = MakeRussianLocale(dir.path());
  if (russian) {
    env.insert("LOCPATH", dir.path());
    env.insert("LC_ALL", "ru_RU.UTF-8");
    env.insert("LANG", "ru_RU.UTF-8");
  } else {
    std::cerr << "no Russian locale could be made: the player runs under the run's own\n";
  }
  Player player(quest, env);

  // Its window, once the first page is drawn in it.
  const WId window = player.RedWindow(60000);
  ASSERT_NE(window, 0u) << "the player showed no window with the quest's first page";

  // A real click in the middle of it, and the kill as soon as its page shows.
  ASSERT_FALSE(XdoTool({"mousemove", "--window", QString::number(window), "400", "300", "click",
                        "1", "getmouselocation"})
                   .isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Near(MiddleOf(window), Qt::green); }, 30000))
      << "the click's page did not show";
  ::kill(static_cast<pid_t>(player.processId()), SIGKILL);
  ASSERT_TRUE(player.process.waitForFinished());
  EXPECT_EQ(player.process.exitStatus(), QProcess::CrashExit);

  // A new player, and Продолжить.
  ErrorBoxWatcher errors;
  auto form = std::make_unique<MainWindow>();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  ASSERT_TRUE(WaitUntilSettled(form->page));
  ASSERT_TRUE(form->session_commands()->continue_action->isEnabled());
  form->session_commands()->continue_action->trigger();
  ASSERT_TRUE(WaitUntilSettled(form->page));
  EXPECT_EQ(QString::fromStdString(PageText(form->page)).trimmed().toStdString(),
            "1.5 2.5 false")
      << (russian ? "under a Russian locale" : "under the run's locale");
  EXPECT_EQ(form->session->events().size(), 2u) << "the open and the click";
  EXPECT_TRUE(errors.NoBoxes()) << "the journal replays to the same digests";
  form.reset();
  QDir::setCurrent(start_dir);
}

// A save that pua-play made of a quest whose pages follow the order of
// table keys and the places of tables (which follow addresses in stock Lua)
// loads in the desktop player to the same page: both players lay out their
// quest states alike.
TEST(PlayerProcess, APuaPlaySaveOfTableKeysLoadsInTheDesktopToTheSamePage) {
  const QString start_dir = QDir::currentPath();
  QTemporaryDir dir;
  const QString quest = dir.filePath("ключи.pua");
  {
    QFile file(quest);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(
        Utf8ToCp1251(":s\nkeys = {}\nfor i = 1, 30 do keys[{}] = i keys[function() end] = -i end\n"
                     "btn('a', 'Дальше')\nendl\n"
                     ":a\ncls()\nlocal t = {}\nfor k, v in pairs(keys) do t[#t + 1] = v end\n"
                     "pln(table.concat(t, ' '))\npln(tostring(keys), ' ', tostring(next(keys)))\n"
                     "keys[{}] = 0\nbtn('a', 'Дальше')\nendl\n")));
  }
  const QString save = dir.filePath("ключи.puasave");
  QProcess play;
  play.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  play.start(PUA_PLAY, {"--save", save, "--choose", "a", "--choose", "a", "--choose", "a", quest});
  ASSERT_TRUE(play.waitForFinished(30000));
  ASSERT_EQ(play.exitCode(), 0);
  const QString shown = QString::fromUtf8(play.readAllStandardOutput()).trimmed();
  ASSERT_TRUE(shown.contains("table: 0x")) << shown.toStdString();

  ErrorBoxWatcher errors;
  auto form = std::make_unique<MainWindow>();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  ASSERT_TRUE(WaitUntilSettled(form->page));
  EXPECT_TRUE(form->session_commands()->LoadFile(save));
  ASSERT_TRUE(WaitUntilSettled(form->page));
  EXPECT_TRUE(errors.NoBoxes()) << "every page digest the same";
  EXPECT_EQ(QString::fromStdString(PageText(form->page)).trimmed().toStdString(),
            shown.toStdString());
  form.reset();
  QDir::setCurrent(start_dir);
}

// A FIFO where the settings are (the player's, and Qt's own dialogs'): the
// player starts as it does with a damaged settings file, with its defaults,
// and writes its settings anew when it quits. Read, the FIFO would have
// held the start for good, before any window.
TEST(PlayerProcess, AFifoInPlaceOfTheSettingsFileStartsAsADamagedFileWould) {
  QTemporaryDir dir;
  const QString quest = dir.filePath("цвета.pua");
  {
    QFile file(quest);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(Utf8ToCp1251(kQuest)));
  }
  const QString config = dir.filePath("config");
  const QString settings = config + "/pua/pua-player.conf";
  ASSERT_TRUE(QDir().mkpath(config + "/pua"));
  for (const QString& fifo : {settings, config + "/QtProject.conf"})
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", config);
  Player player(quest, env);
  const WId window = player.RedWindow(30000);
  ASSERT_NE(window, 0u) << "the player showed no window with the quest's first page";
  // Ctrl+Q, "Выход": the window's place is kept in a settings file of its own.
  XdoTool({"windowfocus", "--sync", QString::number(window)});
  XdoTool({"key", "ctrl+q"});
  ASSERT_TRUE(player.process.waitForFinished(30000)) << "the player did not quit";
  EXPECT_EQ(player.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(player.process.exitCode(), 0);
  const QFileInfo written(settings);
  EXPECT_TRUE(written.isFile() && !written.isSymLink());
  EXPECT_TRUE(ReadFile(settings).contains("geometry")) << ReadFile(settings).toStdString();
}

// The processor time process `pid` has used so far, in seconds; -1 when it
// cannot be read.
double ProcessorSeconds(qint64 pid) {
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = stat.readAll();
  // The fields after the command's closing parenthesis; utime and stime are
  // the 14th and 15th of the line.
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  return (fields[11].toDouble() + fields[12].toDouble()) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A quest whose second link leads to a block that never ends, inside a
// debug hook of its own.
constexpr char kHangingQuest[] =
    ":начало\n"
    "cls()\n"
    "println('<a href=\"дальше\" style=\"display:block;height:3000px;background:#ff0000\">"
    "Дальше</a>')\n"
    "endl\n"
    ":дальше\n"
    "cls()\n"
    "println('<a href=\"петля\" style=\"display:block;height:3000px;background:#00ff00\">"
    "Петля</a>')\n"
    "endl\n"
    ":петля\n"
    "debug.sethook(function() while true do end end, 'l')\n"
    "x = 1\n"
    "endl\n";

// The reader kills a player that hangs in a block, rather than waiting for
// the question: a new player continues from the move before, whose page
// showed, and does not run the hanging one again.
TEST(PlayerProcess, AKilledPlayerContinuesFromTheMoveBeforeAHang) {
  const QString start_dir = QDir::currentPath();
  QTemporaryDir dir;
  const QString quest = dir.filePath("петля.pua");
  {
    QFile file(quest);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(Utf8ToCp1251(kHangingQuest)));
  }
  RemoveAutosaves(SessionCommands::DataFolder());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  Player player(quest, env);

  const WId window = player.RedWindow(60000);
  ASSERT_NE(window, 0u) << "the player showed no window with the quest's first page";
  auto click = [&] {
    return !XdoTool({"mousemove", "--window", QString::number(window), "400", "300", "click", "1",
                     "getmouselocation"})
                .isEmpty();
  };
  ASSERT_TRUE(click());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Near(MiddleOf(window), Qt::green); }, 30000))
      << "the first click's page did not show";
  // The second click starts the block that hangs: the player spins. The
  // question would come after 5 seconds; the reader kills the player first.
  const double before = ProcessorSeconds(player.processId());
  ASSERT_TRUE(click());
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return ProcessorSeconds(player.processId()) > before + 0.5; }, 4500))
      << "the second click started no block that hangs";
  ::kill(static_cast<pid_t>(player.processId()), SIGKILL);
  ASSERT_TRUE(player.process.waitForFinished());

  ErrorBoxWatcher errors;
  auto form = std::make_unique<MainWindow>();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  ASSERT_TRUE(WaitUntilSettled(form->page));
  ASSERT_TRUE(form->session_commands()->continue_action->isEnabled());
  form->session_commands()->continue_action->trigger();
  ASSERT_TRUE(WaitUntilSettled(form->page));
  EXPECT_EQ(QString::fromStdString(PageText(form->page)).trimmed().toStdString(), "Петля");
  EXPECT_EQ(form->session->events().size(), 2u) << "the open and the first click";
  EXPECT_TRUE(errors.NoBoxes());
  form.reset();
  QDir::setCurrent(start_dir);
}

}  // namespace
}  // namespace pua::testing
