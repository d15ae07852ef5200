// The e2e suite's main. Its list of tests (--gtest_list_tests), which CTest
// reads to name one test per journey, leaves out GoogleTest's "# TypeParam
// = ..." notes: CTest would otherwise fold the note into the name. Each
// journey then reads "OnEveryPlatform/X11.Journey", the name that
// --gtest_filter takes.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) {
    const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
    for (int suite = 0; suite < tests.total_test_suite_count(); ++suite) {
      const ::testing::TestSuite& listed = *tests.GetTestSuite(suite);
      std::printf("%s.\n", listed.name());
      for (int test = 0; test < listed.total_test_count(); ++test) {
        std::printf("  %s\n", listed.GetTestInfo(test)->name());
      }
    }
    return 0;
  }
  return RUN_ALL_TESTS();
}
