// The entry of the browser page's tests: the browser engine is prepared and
// the application object made before any test runs, as the player's own
// entry does; quest code runs in the C locale, as in the player. Needs a
// display (tests/run-gui provides one).
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <clocale>

#include "view/browser/browser_page.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Nothing of the browser's own goes to the user's folders.
  QTemporaryDir home;
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    qputenv(var, home.filePath(var).toUtf8());
  pua::PrepareBrowserEngine();
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_COLLATE, "C");
  return RUN_ALL_TESTS();
}
