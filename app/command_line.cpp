#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <cstdio>

namespace pua {

namespace {

// Options of QGuiApplication and QApplication that take a value, and those
// that do not: the application object takes them off the command line.
constexpr const char* kQtValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "title",         "name",    "qmljsdebugger",
    "widgetcount"};
constexpr const char* kQtFlagOptions[] = {"reverse", "nograb", "dograb", "sync"};

struct Parser {
  QCommandLineParser parser;
  QCommandLineOption help{{"h", "help"}, "Display this help and exit."};
  QCommandLineOption version{{"v", "version"}, "Output version information and exit."};

  Parser() {
    parser.setApplicationDescription(
        "Plays a .pua text quest in a window. QUEST, when given, is opened at\n"
        "start-up exactly as File, Open (\"Файл\", \"Открыть\") would open it.\n"
        "The reader's settings (zoom, the reading column, recent quests, author\n"
        "mode, the window's place) are kept in ~/.config/pua/pua-player.conf,\n"
        "the autosave and the saves in ~/.local/share/pua/pua-player/.");
    // -platform, -style: Qt's single-dash options read as long ones.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(help);
    parser.addOption(version);
    for (const char* name : kQtValueOptions) {
      QCommandLineOption option(QString::fromLatin1(name), QString(), "value");
      option.setFlags(QCommandLineOption::HiddenFromHelp);
      parser.addOption(option);
    }
    for (const char* name : kQtFlagOptions) {
      QCommandLineOption option(QString::fromLatin1(name));
      option.setFlags(QCommandLineOption::HiddenFromHelp);
      parser.addOption(option);
    }
    parser.addPositionalArgument("QUEST", "The quest file (*.pua) to play.", "[QUEST]");
  }
};

}  // namespace

PlayerCommand ParsePlayerCommand(const QStringList& arguments) {
  Parser p;
  PlayerCommand command;
  if (!p.parser.parse(arguments)) {
    command.action = PlayerCommand::Action::kUsageError;
    command.message = p.parser.errorText();
    return command;
  }
  if (p.parser.isSet(p.help)) {
    command.action = PlayerCommand::Action::kHelp;
    return command;
  }
  if (p.parser.isSet(p.version)) {
    command.action = PlayerCommand::Action::kVersion;
    return command;
  }
  const QStringList quests = p.parser.positionalArguments();
  if (quests.size() > 1) {
    command.action = PlayerCommand::Action::kUsageError;
    command.message = "Only one quest can be played at a time.";
    return command;
  }
  command.quest = quests.value(0);
  return command;
}

QString PlayerUsage(const QString& program) {
  Parser p;
  QString text = p.parser.helpText();
  // The first line names the program as it was called; GNU programs name it
  // by its file name.
  const QString usage = "Usage: ";
  if (text.startsWith(usage)) {
    const qsizetype end = text.indexOf(' ', usage.size());
    if (end > 0) text.replace(usage.size(), end - usage.size(), QFileInfo(program).fileName());
  }
  return text;
}

QString PlayerVersion() {
  return QStringLiteral("pua-player " PUA_VERSION "\nLicense MIT: see the file LICENSE.\n");
}

int RunPlayerCommand(const PlayerCommand& command, const QString& program) {
  const QString name = QFileInfo(program).fileName();
  switch (command.action) {
    case PlayerCommand::Action::kHelp:
      std::fputs(PlayerUsage(program).toLocal8Bit().constData(), stdout);
      return 0;
    case PlayerCommand::Action::kVersion:
      std::fputs(PlayerVersion().toLocal8Bit().constData(), stdout);
      return 0;
    case PlayerCommand::Action::kUsageError:
      std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n",
                   name.toLocal8Bit().constData(), command.message.toLocal8Bit().constData(),
                   name.toLocal8Bit().constData());
      return 2;
    case PlayerCommand::Action::kPlay:
      break;
  }
  return 0;
}

}  // namespace pua
