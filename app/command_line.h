// The command line of pua-player, read before anything of the GUI starts, so
// that --help and --version work without a display:
//   pua-player [QUEST]      play QUEST (opened as File, Open would)
//   pua-player --help       print the usage to standard output, exit 0
//   pua-player --version    print the version to standard output, exit 0
// An unknown option or a second quest is a usage error: a message and the
// usage on standard error, exit status 2. Qt's own options (-platform,
// -style, ...) are let through to the application object.
#ifndef PUA_APP_COMMAND_LINE_H_
#define PUA_APP_COMMAND_LINE_H_

#include <QString>
#include <QStringList>

namespace pua {

struct PlayerCommand {
  enum class Action { kPlay, kHelp, kVersion, kUsageError };
  Action action = Action::kPlay;
  QString quest;    // kPlay: the quest to open, empty for none
  QString message;  // kUsageError: what was wrong
};

// `arguments` as main() got them, the program first.
PlayerCommand ParsePlayerCommand(const QStringList& arguments);
// The usage text, for the program named `program`.
QString PlayerUsage(const QString& program);
QString PlayerVersion();

// Runs what the command asks for that is not play: prints, and returns the
// exit status. Only for kHelp, kVersion and kUsageError.
int RunPlayerCommand(const PlayerCommand& command, const QString& program);

}  // namespace pua

#endif  // PUA_APP_COMMAND_LINE_H_
