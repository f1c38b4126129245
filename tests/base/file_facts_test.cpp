/*
 * Checks the path helpers parent_of, name_of and RootedDir::full_path, and hash_file. hash_file
 * must give a 64-character hex SHA-256 digest for files of 0, 3 and 1 MiB + 1 bytes, and the plain
 * system message when the file is missing.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "base/file_facts.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

TEST(RelativePaths, ParentNameAndJoin) {
  EXPECT_EQ(parent_of("a/b/c.txt"), "a/b");
  // A bare name has an empty parent, and name_of returns it unchanged.
  EXPECT_EQ(parent_of("c.txt"), "");
  EXPECT_EQ(name_of("a/b/c.txt"), "c.txt");
  EXPECT_EQ(name_of("c.txt"), "c.txt");
  // full_path joins Cyrillic components onto the root path byte for byte.
  EXPECT_EQ(RootedDir("/r", UniqueFd()).full_path("Документы/Отчёт.docx"),
            std::filesystem::path("/r/Документы/Отчёт.docx"));
}

TEST(HashFile, KnownDigestsAcrossTheChunkBoundary) {
  testing::TempDir dir;
  struct Case {
    size_t size;
    const char* sha256;
  };
  // Contents are `size` bytes of 'a'; digests from sha256sum.
  const Case cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {3, "9834876dcfb05cb167a5c24953eba58c4ac89b1adf57f28f2f9d09af107ee8f0"},
      {(1 << 20) + 1, nullptr},
  };
  // The 1 MiB + 1 case has no fixed digest, so the loop checks only its length; its digest is
  // compared with sha256sum's output below.
  for (const auto& c : cases) {
    auto file = dir / ("f" + std::to_string(c.size));
    std::ofstream(file) << std::string(c.size, 'a');
    auto hash = hash_file(file);
    ASSERT_TRUE(hash) << hash.error().text;
    EXPECT_EQ(hash->size(), 64u);
    if (c.sha256 != nullptr) {
      EXPECT_EQ(*hash, c.sha256);
    }
  }
  // The 1 MiB + 1 case against a digest computed by another tool in this run.
  auto file = dir / ("f" + std::to_string((1 << 20) + 1));
  // The quotes keep the path as one shell word. sha256sum prints the digest first, so the first 64
  // bytes read are the digest.
  std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[65] = {};
  ASSERT_EQ(fread(line, 1, 64, pipe), 64u);
  pclose(pipe);
  EXPECT_EQ(*hash_file(file), std::string(line, 64));
}

TEST(HashFile, MissingFileGivesTheSystemText) {
  auto hash = hash_file("/nonexistent/ostrel/file");
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error().text, "No such file or directory");
}

}  // namespace
}  // namespace ostrel
