// pua_screenshot: plays the first moves of a quest in the real window and
// saves a picture of it, for the README. Run it on a display (tests/run-gui):
//   tests/run-gui build/tests/app/pua_screenshot examples/lodge.pua docs/screenshot.png тропа ...
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <string>

#include "app/application.h"
#include "app/main_window.h"
#include "tests/view/browser/gui_support.h"
#include "view/browser/browser_page.h"

int main(int argc, char** argv) {
  pua::ChooseViewDrawing();
  pua::PrepareBrowserEngine();
  QApplication app(argc, argv);
  // A first run's window, whatever the user's own settings hold.
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  pua::NameApplication();
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: pua_screenshot QUEST PICTURE [TARGET...]\n");
    return 2;
  }
  const QString picture = QDir::current().absoluteFilePath(args[2]);
  pua::MainWindow form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  form.OpenQuestFile(args[1]);
  pua::BrowserPage& page = form.page;
  WaitUntilSettled(page);
  for (int i = 3; i < args.size(); ++i) {
    const std::string before = pua::testing::PageText(page);
    if (!pua::testing::ClickLinkWithMouse(page, args[i].toStdString())) {
      std::fprintf(stderr, "pua_screenshot: no live link %s\n", qPrintable(args[i]));
      return 1;
    }
    (void)QTest::qWaitFor([&] { return pua::testing::PageText(page) != before; });
    WaitUntilSettled(page);
  }
  QTest::qWait(500);  // pictures decoded and painted
  const QPixmap shot = form.screen()->grabWindow(0).copy(form.frameGeometry());
  if (!shot.save(picture, "PNG")) return 1;
  std::printf("%s\n", qPrintable(picture));
  return 0;
}
