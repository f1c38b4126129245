#include "base/file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

std::string read_back(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string out(64 << 20, '\0');
  const ssize_t got = ::read(file.get(), out.data(), out.size());
  out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return out;
}

// Small pieces are gathered, large ones pass straight through, and the order survives every
// mix of the two, across the point where the file's writeback starts.
TEST(FileWriterTest, WritesEveryPieceInOrderWhateverItsSize) {
  const std::vector<std::vector<std::size_t>> shapes = {
      {},
      {1},
      {8192, 8192, 3},
      {3 << 20},
      {100, 2 << 20, 100, 1 << 20, 5},
      std::vector<std::size_t>(2000, 8192),  // 16 MB: past the first writeback step
  };
  ostrel::testing::TempDir dir;
  int round = 0;
  for (const auto& shape : shapes) {
    const std::string path = (dir / std::to_string(round++)).string();
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    FileWriter writer(file.get());
    std::string expected;
    for (std::size_t index = 0; index < shape.size(); ++index) {
      const std::string piece(shape[index], static_cast<char>('a' + index % 26));
      ASSERT_TRUE(writer.append(std::as_bytes(std::span(piece))));
      expected += piece;
    }
    ASSERT_TRUE(writer.sync());
    EXPECT_EQ(read_back(path), expected) << "shape " << round - 1;
  }
}

// A descriptor that cannot be written gives its errno, from the call that first writes.
TEST(FileWriterTest, ReportsTheFailureOfTheWriteThatFailed) {
  ostrel::testing::TempDir dir;
  const std::string path = (dir / "read-only").string();
  UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  FileWriter writer(file.get());
  const std::string small(10, 'x');
  EXPECT_TRUE(writer.append(std::as_bytes(std::span(small))));  // gathered, not yet written
  const auto synced = writer.sync();
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error(), EBADF);
  const std::string large(2 << 20, 'y');
  const auto direct = FileWriter(file.get()).append(std::as_bytes(std::span(large)));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), EBADF);
}

}  // namespace
}  // namespace ostrel
