// The main of the test programs that need no display: a private home (see
// private_home.h), then every test.
#include <gtest/gtest.h>

#include "tests/private_home.h"

int main(int argc, char** argv) {
  pua::testing::PrivateHome home;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
