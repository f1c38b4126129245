/*
 * Death tests for ExitDeadline. If a deadline object is still alive when its time runs out, the
 * whole process exits with code 0. If the object is destroyed in time, the deadline is cancelled
 * and the process ends with its own exit code. Each body runs in a child process through
 * EXPECT_EXIT.
 */
#include "lib/exit_deadline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace ostrel::lib {
namespace {

using namespace std::chrono_literals;

class ExitDeadlineDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the child as a fresh run of the test binary instead of a plain
  // fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ExitDeadlineDeathTest, AStopThatHangsEndsTheProcessWithZero) {
  EXPECT_EXIT(
      {
        ExitDeadline deadline(100ms);
        std::this_thread::sleep_for(30s);  // a thread that never ends
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ExitDeadlineDeathTest, AStopInTimeLeavesTheProcessAlone) {
  EXPECT_EXIT(
      {
        { ExitDeadline deadline(10s); }
        std::this_thread::sleep_for(200ms);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace ostrel::lib
