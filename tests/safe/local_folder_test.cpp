// The destination folder of downloads: what its temporary files and renames refuse.
#include "safe/local_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace ostrel::safe {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes, so content written without a trailing newline compares exactly.
std::string read_local(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A leftover temporary file is truncated when it is taken over; the returned handle holds it, and
// the file descriptor is what gets written.
TEST(LocalFolder, ATemporaryFileIsTakenOverButNeverShared) {
  ostrel::testing::TempDir temp;
  auto folder = LocalFolder::open(temp.str()).value();

  // Left over from a broken run: taken over and emptied.
  std::ofstream(temp / ".a.ostrel-part") << "old bytes";
  auto first = folder.create_part_file(".a.ostrel-part");
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(read_local(temp / ".a.ostrel-part"), "");
  ASSERT_EQ(::write(first->get(), "new", 3), 3);

  // A second download into the same temporary file is refused and changes nothing.
  auto second = folder.create_part_file(".a.ostrel-part");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "Этот файл уже скачивается в эту папку");
  EXPECT_EQ(read_local(temp / ".a.ostrel-part"), "new");

  // Releasing the first handle frees the temporary file for the next claim.
  first->reset();
  EXPECT_TRUE(folder.create_part_file(".a.ostrel-part"));
}

// A FIFO, a directory and a FIFO opened as a folder are all refused. The FIFO is refused without
// blocking on a missing reader.
TEST(LocalFolder, NothingButARegularFileServesAsTheTemporaryFile) {
  ostrel::testing::TempDir temp;
  auto folder = LocalFolder::open(temp.str()).value();
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(folder.create_part_file("fifo")) << "and it did not wait for a reader";
  fs::create_directory(temp / "dir");
  EXPECT_FALSE(folder.create_part_file("dir"));
  EXPECT_FALSE(LocalFolder::open((temp / "fifo").string()));
}

TEST(LocalFolder, RenamesNeverReplace) {
  ostrel::testing::TempDir temp;
  auto folder = LocalFolder::open(temp.str()).value();
  std::ofstream(temp / "from") << "new";
  std::ofstream(temp / "to") << "old";
  // A rename onto an existing name fails and leaves both the source and the target as they were.
  EXPECT_EQ(folder.rename_no_replace("from", "to"), false);
  EXPECT_EQ(read_local(temp / "to"), "old");
  EXPECT_EQ(folder.rename_no_replace("from", "free"), true);
  EXPECT_EQ(read_local(temp / "free"), "new");
  EXPECT_FALSE(fs::exists(temp / "from"));
  // A source that no longer exists makes the rename fail too.
  EXPECT_FALSE(folder.rename_no_replace("from", "other"));  // nothing to rename
}

}  // namespace
}  // namespace ostrel::safe
