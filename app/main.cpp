// pua-player: the desktop player. Creates the main window (which prepares the
// page and the quest state) and runs the window's event loop until it is
// closed. An optional argument names a quest, opened once the window is up
// exactly as File, Open would open it.
#include <QApplication>
#include <QStringList>
#include <QTimer>

#include "app/main_window.h"
#include "view/browser_page.h"

int main(int argc, char** argv) {
  pua::PrepareBrowserEngine();
  QApplication app(argc, argv);
  TForm1 form;
  form.show();
  const QStringList args = QCoreApplication::arguments();
  if (args.size() > 1) {
    const QString quest = args.at(1);
    QTimer::singleShot(0, &form, [&form, quest] { form.OpenQuestFile(quest); });
  }
  return app.exec();
}
