// The entry of the GUI tests: the browser engine is prepared and the
// application object made before any test runs, as the player's own entry
// does. Needs a display (tests/run-gui provides one).
#include <gtest/gtest.h>

#include <QApplication>

#include "view/browser_page.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  pua::PrepareBrowserEngine();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
