/*
 * Runs the tests under one HeadlessQt, after GoogleTest takes its flags.
 */
#include <gtest/gtest.h>

#include "support/headless_qt.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  tesselka::testing::HeadlessQt qt(argv);
  return RUN_ALL_TESTS();
}
