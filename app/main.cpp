// pua-player: the desktop player. Reads its command line (see
// command_line.h), creates the main window (which prepares the page and the
// quest state) and runs the window's event loop until it is closed. A quest
// on the command line is opened once the window is up exactly as File, Open
// would open it; without one, the window shows its start page.
#include <QApplication>
#include <QLocale>
#include <QStringList>
#include <QTimer>

#include "app/application.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "view/browser/browser_page.h"

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const pua::PlayerCommand command = pua::ParsePlayerCommand(arguments);
  if (command.action != pua::PlayerCommand::Action::kPlay)
    return pua::RunPlayerCommand(command, arguments.value(0, "pua-player"));

  pua::QuietInformationalLog();
  pua::ChooseViewDrawing();
  pua::PrepareBrowserEngine();
  QApplication app(argc, argv);
  pua::UseCLocaleForQuestCode();
  pua::NameApplication();
  pua::RemoveSettingsThatAreNoFiles();
  pua::InstallQtTranslations(QLocale());
  pua::InstallPlayerTranslation(QLocale());
  pua::MainWindow form;
  form.show();
  if (command.quest.isEmpty()) form.ShowStartPage();
  if (!command.quest.isEmpty()) {
    const QString quest = command.quest;
    QTimer::singleShot(0, &form, [&form, quest] { form.OpenQuestFile(quest); });
  }
  return app.exec();
}
