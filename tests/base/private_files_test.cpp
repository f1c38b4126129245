// Private folders and files: their modes whatever the umask, and a folder of another user.
#include "base/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "support/other_user.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;

// The same modes come out under all three masks, which shows that creation sets them outright
// rather than leaving them to the umask.
TEST(PrivateFiles, NewFoldersAndFilesAreTheOwnersAloneAndUsableWhateverTheUmask) {
  // 0277 would leave the owner unable to write in a folder made with 0700.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(fmt::format("umask {:03o}", mask));
    testing::TempDir dir;
    const fs::path folder = dir / "a" / "b" / "c";
    const fs::path file = folder / "state.db";
    {
      // The block limits the mask to the two calls, so the mode checks below run outside it.
      testing::UmaskFor umask(mask);
      ASSERT_TRUE(make_private_folder(folder));
      ASSERT_TRUE(make_private_file(file));
    }
    // Each folder created on the way gets 700, not only the last one; mode_of gives the permission
    // bits as octal text.
    for (const fs::path& made : {dir / "a", dir / "a" / "b", folder}) {
      EXPECT_EQ(mode_of(made), "700") << made;
    }
    EXPECT_EQ(mode_of(file), "600");
  }
}

TEST(PrivateFiles, WhatIsThereAlreadyLosesTheGroupsAndOthersPermissionsOnly) {
  testing::TempDir dir;
  const fs::path folder = dir / "data";
  fs::create_directories(folder / "deep" / "deeper");
  std::ofstream(folder / "state.db") << "x";
  std::ofstream(folder / "deep" / "deeper" / "run.sh") << "x";
  std::ofstream(dir / "outside") << "x";
  // Both links point out of the folder, one to a file and one to the temp folder itself, so their
  // targets must keep 644 and 755.
  fs::create_symlink(dir / "outside", folder / "deep" / "link");
  fs::create_directory_symlink(dir.path(), folder / "deep" / "link-dir");
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / "deep").c_str(), 0775);
  ::chmod((folder / "deep" / "deeper").c_str(), 0750);
  ::chmod((folder / "state.db").c_str(), 0644);
  ::chmod((folder / "deep" / "deeper" / "run.sh").c_str(), 0775);
  ::chmod((dir / "outside").c_str(), 0644);
  ::chmod(dir.path().c_str(), 0755);

  ASSERT_TRUE(make_private_folder(folder));
  narrow_below(folder);
  EXPECT_EQ(mode_of(folder), "700");
  EXPECT_EQ(mode_of(folder / "deep"), "700");
  EXPECT_EQ(mode_of(folder / "deep" / "deeper"), "700");
  EXPECT_EQ(mode_of(folder / "state.db"), "600");
  EXPECT_EQ(mode_of(folder / "deep" / "deeper" / "run.sh"), "700");
  // Links are not followed.
  EXPECT_EQ(mode_of(dir / "outside"), "644");
  EXPECT_EQ(mode_of(dir.path()), "755");

  ::chmod((folder / "state.db").c_str(), 0664);
  // On an existing 0664 file, make_private_file narrows the mode to 600 instead of failing.
  ASSERT_TRUE(make_private_file(folder / "state.db"));
  EXPECT_EQ(mode_of(folder / "state.db"), "600");
}

TEST(PrivateFiles, AFolderOfAnotherUserIsRefused) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << "needs root to give a folder away";
  testing::TempDir dir;
  const fs::path folder = dir / "theirs";
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), testing::kNobody, testing::kNobody), 0);
  ::chmod(folder.c_str(), 0777);
  const auto made = make_private_folder(folder);
  ASSERT_FALSE(made);
  // The refusal is EPERM, and the unchanged 777 mode shows that nothing was narrowed on the other
  // user's folder.
  EXPECT_EQ(made.error(), EPERM);
  EXPECT_EQ(mode_of(folder), "777");
}

}  // namespace
}  // namespace ostrel
