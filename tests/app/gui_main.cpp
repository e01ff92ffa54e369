// The entry of the GUI tests: the browser engine is prepared and the
// application object made before any test runs, as the player's own entry
// does. The reader's settings go to a folder of the run's own, never to the
// user's. Needs a display (tests/run-gui provides one).
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "app/application.h"
#include "view/browser/browser_page.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Saves and the autosave go to a data folder of the tests' own.
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  pua::PrepareBrowserEngine();
  QApplication app(argc, argv);
  pua::UseCLocaleForQuestCode();
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  pua::NameApplication();
  return RUN_ALL_TESTS();
}
