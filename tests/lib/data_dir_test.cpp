/*
 * Checks the helpers that pick the data folder and the default folder from fixed inputs, and
 * checks that the instance lock refuses a second holder in another process until the first holder
 * is gone.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "lib/data_dir.h"
#include "support/temp_dir.h"

namespace ostrel::lib {
namespace {

TEST(DataDir, FollowsXdgRulesAndHome) {
  EXPECT_EQ(data_dir_for("/x/data", "/home/u"), "/x/data/ru.ostrel.desktop");
  // A relative data folder is not used: the result falls back to the home-based default, the same
  // as for an empty or null value.
  EXPECT_EQ(data_dir_for("relative/data", "/home/u"), "/home/u/.local/share/ru.ostrel.desktop");
  EXPECT_EQ(data_dir_for("", "/home/u"), "/home/u/.local/share/ru.ostrel.desktop");
  EXPECT_EQ(data_dir_for(nullptr, "/home/u"), "/home/u/.local/share/ru.ostrel.desktop");
  // With neither value set there is no folder to derive, so the result is empty.
  EXPECT_EQ(data_dir_for(nullptr, nullptr), std::nullopt);
}

TEST(DefaultFolder, HomeOrCurrentFolder) {
  EXPECT_EQ(default_folder_for("/home/u"), "/home/u/Ostrel");
  EXPECT_EQ(default_folder_for(nullptr), "./Ostrel");
}

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  testing::TempDir dir;
  {
    auto first = InstanceLock::acquire(dir.str());
    ASSERT_TRUE(first) << first.error().text;
    // Another process, as a second start would be.
    pid_t child = fork();
    // The lock is tried in a forked child so the test sees what a second process would see; the
    // child's exit code carries the outcome, and 1 means it was refused.
    if (child == 0) _exit(InstanceLock::acquire(dir.str()) ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
  // Once first leaves its scope the lock can be taken again.
  EXPECT_TRUE(InstanceLock::acquire(dir.str()));
}

}  // namespace
}  // namespace ostrel::lib
