/*
 * Tests GioTrash against a home trash under a temporary HOME and XDG_DATA_HOME that the whole
 * suite shares. A trashed file or folder must leave its place and appear under data/Trash/files.
 * For a file, the matching .trashinfo must carry an absolute, percent-encoded Path and a
 * DeletionDate. A path that does not exist fails with a text.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/trash.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// GLib reads XDG_DATA_HOME once per process, so the whole binary shares one home.
class TrashTest : public ::testing::Test {
 protected:
  // The variables are set before any test creates a GioTrash, since they are read once for the
  // whole process.
  static void SetUpTestSuite() {
    home_ = new testing::TempDir();
    setenv("HOME", home_->str().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_->path() / "data").c_str(), 1);
  }
  static void TearDownTestSuite() { delete home_; }
  static testing::TempDir* home_;
};
testing::TempDir* TrashTest::home_ = nullptr;

TEST_F(TrashTest, FileGoesToHomeTrashWithInfo) {
  fs::path folder = home_->path() / "Синхронизация";
  fs::create_directories(folder);
  fs::path file = folder / "отчёт 1.txt";
  std::ofstream(file) << "content";

  GioTrash trash;
  auto result = trash.trash(file.string());
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_FALSE(fs::exists(file));

  // The home trash lives under XDG_DATA_HOME, here the data folder of the temporary home.
  fs::path trash_dir = home_->path() / "data" / "Trash";
  EXPECT_EQ(read_file(trash_dir / "files" / "отчёт 1.txt"), "content");
  std::string info = read_file(trash_dir / "info" / "отчёт 1.txt.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
  // Absolute and percent-encoded, as the trash layout requires.
  EXPECT_NE(
      info.find("Path=" + home_->str() +
                "/%D0%A1%D0%B8%D0%BD%D1%85%D1%80%D0%BE%D0%BD%D0%B8%D0%B7%D0%B0%D1%86%D0%B8%D1%8F/"
                "%D0%BE%D1%82%D1%87%D1%91%D1%82%201.txt\n"),
      std::string::npos)
      << info;
  // Accepts any second-precision local time of the form YYYY-MM-DDTHH:MM:SS, since the actual date
  // is not known in advance.
  EXPECT_TRUE(std::regex_search(
      info, std::regex("DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;
}

TEST_F(TrashTest, FolderGoesWhole) {
  fs::path folder = home_->path() / "old";
  fs::create_directories(folder / "inner");
  std::ofstream(folder / "inner" / "a") << "a";
  GioTrash trash;
  ASSERT_TRUE(trash.trash(folder.string()));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(home_->path() / "data" / "Trash" / "files" / "old" / "inner" / "a"));
}

// Failing on a missing path must still give the user a non-empty reason.
TEST_F(TrashTest, MissingFileFailsWithText) {
  GioTrash trash;
  auto result = trash.trash((home_->path() / "nothing-here").string());
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().text.empty());
}

}  // namespace
}  // namespace ostrel::platform
