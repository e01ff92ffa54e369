// The entry of the GUI tests: the browser engine is prepared and the
// application object made before any test runs, as the player's own entry
// does. The run has a home of its own (private_home.h), so the reader's
// settings, saves and the autosave never touch the user's. Needs a display
// (tests/run-gui provides one).
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "app/application.h"
#include "tests/private_home.h"
#include "view/browser/browser_page.h"

int main(int argc, char** argv) {
  pua::testing::PrivateHome home;
  ::testing::InitGoogleTest(&argc, argv);
  pua::ChooseViewDrawing();
  pua::PrepareBrowserEngine();
  QApplication app(argc, argv);
  pua::UseCLocaleForQuestCode();
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  pua::NameApplication();
  return RUN_ALL_TESTS();
}
