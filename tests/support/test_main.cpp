// Entry point of every test program: Google Test's, with one check added.
// CTest runs each case by name from the list the program gave when it was
// built; a case made for a map that was present then and is gone now no
// longer exists, and Google Test would run nothing and report success.
#include <cstdio>

#include <gtest/gtest.h>

#include "support/test_paths.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (status != 0 || GTEST_FLAG_GET(list_tests) || ::testing::UnitTest::GetInstance()->test_to_run_count() > 0) {
    return status;
  }
  const std::string filter = GTEST_FLAG_GET(filter);
  if (tarven::testing::UnderCi()) {
    std::printf("missing under CI: no case matches %s (what it needs is absent)\n", filter.c_str());
    return 1;
  }
  // CTest lists the case as skipped.
  std::printf("[  SKIPPED ] no case matches %s: what it needs has gone since the build\n", filter.c_str());
  return 0;
}
