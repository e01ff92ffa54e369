// The entry of the browser page's tests: the browser engine is prepared and
// the application object made before any test runs, as the player's own
// entry does; quest code runs in the C locale, as in the player. Needs a
// display (tests/run-gui provides one).
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>

#include "tests/private_home.h"
#include "view/browser/browser_page.h"

int main(int argc, char** argv) {
  pua::testing::PrivateHome home;  // nothing of the browser's own goes to the user's folders
  ::testing::InitGoogleTest(&argc, argv);
  pua::PrepareBrowserEngine();
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_COLLATE, "C");
  return RUN_ALL_TESTS();
}
