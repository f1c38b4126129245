// RootedDir: every path below the root without a symbolic link on the way, and a rename that
// takes a file's place only if it is still the one the caller saw.
#include "base/rooted_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are created first, so a test can place a file at any depth in one call.
void write(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets a fresh temp folder. Its root holds docs/a.txt, a folder link to outside and a
// file link to outside/secret.txt, and dir is opened on that root.
class RootedDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root());
    write(outside() / "secret.txt", "secret");
    fs::create_directory_symlink(outside(), root() / "link");
    fs::create_symlink(outside() / "secret.txt", root() / "file-link");
    write(root() / "docs" / "a.txt", "a");
    // The second argument is the name shown to the user; the error texts below start with it
    // inside guillemets.
    dir = RootedDir::open(root(), "Файлы компании/").value();
  }
  fs::path root() const { return temp.path() / "root"; }
  fs::path outside() const { return temp.path() / "outside"; }

  ostrel::testing::TempDir temp;
  // Held in an optional and filled in SetUp from the result of RootedDir::open.
  std::optional<RootedDir> dir;
};

// Each operation that would pass through link or file-link fails with kind link, and its message
// names the path under the display name.
TEST_F(RootedDirTest, ALinkOnTheWayFailsAndIsNamedAsTheUserSeesIt) {
  struct Case {
    const char* what;
    PathResult<void> result;
  };
  // The results are computed while the array is built, so all five calls run before any check. map
  // drops the success value so that every result is a PathResult<void>.
  const Case cases[] = {
      {"folder through a link", dir->open_folder("link/new", true).map([](UniqueFd) {})},
      {"parent through a link", dir->locate("link/x.txt", true).map([](Located) {})},
      {"read through a link", dir->open_regular("file-link").map([](UniqueFd) {})},
      {"rename into a link", dir->rename("docs/a.txt", "link/a.txt", false)},
      {"check", dir->check_no_links("link/secret.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().kind, PathError::Kind::link);
    EXPECT_TRUE(c.result.error().text.starts_with("«Файлы компании/")) << c.result.error().text;
  }
  // Nothing was created behind the link, and the refused rename left its source in place.
  EXPECT_FALSE(fs::exists(outside() / "new"));
  EXPECT_FALSE(fs::exists(outside() / "x.txt"));
  EXPECT_EQ(read(root() / "docs" / "a.txt"), "a");
  // The link's own name may be looked at: it is not followed.
  EXPECT_TRUE(dir->stat("file-link").value()->is_link);
  EXPECT_EQ(dir->stat("docs/none").value(), std::nullopt);
  EXPECT_EQ(dir->stat("none/none").value(), std::nullopt);
}

// A FIFO at the path gives kind changed from both open_regular and create_file, so neither call
// waits for the pipe's other end.
TEST_F(RootedDirTest, ANamedPipeIsNeitherReadNorWrittenAsAFile) {
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  auto opened = dir->open_regular("pipe");  // would block without O_NONBLOCK
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, PathError::Kind::changed);
  auto created = create_file(dir->fd(), "pipe");  // a write-only open would block
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, PathError::Kind::changed);

  // A regular file there is emptied.
  write(root() / "old.part", "leftover");
  ASSERT_TRUE(create_file(dir->fd(), "old.part"));
  EXPECT_EQ(read(root() / "old.part"), "");
}

// place writes content to a part file in .ostrel/tmp, locates the target (creating its parents)
// and calls replace_if_unchanged. The identity passed is the one the caller expects at the target;
// nullopt means the target must be absent.
TEST_F(RootedDirTest, ReplacesOnlyWhatTheCallerSaw) {
  const UniqueFd tmp = dir->open_folder(".ostrel/tmp", true).value();
  const auto place = [&](const std::string& content, const std::string& target,
                         const std::optional<FileIdentity>& expected) {
    UniqueFd file = create_file(tmp.get(), "part").value();
    EXPECT_EQ(::write(file.get(), content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    const Located at = dir->locate(target, true).value();
    return replace_if_unchanged(tmp.get(), "part", at, expected, target);
  };

  // Nothing seen: a new file takes the place, but never over one that appeared meanwhile.
  EXPECT_TRUE(place("new", "docs/new.txt", std::nullopt));
  EXPECT_EQ(read(root() / "docs" / "new.txt"), "new");
  // This call expects absence, but docs/new.txt now exists, so it fails with changed and the file
  // keeps "new".
  auto appeared = place("again", "docs/new.txt", std::nullopt);
  ASSERT_FALSE(appeared);
  EXPECT_EQ(appeared.error().kind, PathError::Kind::changed);
  EXPECT_EQ(read(root() / "docs" / "new.txt"), "new");

  // The file seen is replaced; an edited one is not.
  const FileIdentity seen = dir->stat("docs/a.txt").value().value();
  // The identity was taken before this edit and no longer matches, so the replacement against it
  // is refused.
  write(root() / "docs" / "a.txt", "edited");
  auto edited = place("server", "docs/a.txt", seen);
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().kind, PathError::Kind::changed);
  EXPECT_EQ(read(root() / "docs" / "a.txt"), "edited");
  // With a fresh stat result as the expected identity, the replacement succeeds.
  EXPECT_TRUE(place("server", "docs/a.txt", dir->stat("docs/a.txt").value()));
  EXPECT_EQ(read(root() / "docs" / "a.txt"), "server");

  // A link at the target is never replaced, whatever was seen.
  auto link = place("server", "file-link", std::nullopt);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind, PathError::Kind::link);
  EXPECT_EQ(read(outside() / "secret.txt"), "secret");
  EXPECT_TRUE(fs::is_symlink(root() / "file-link"));
}

// With false, rename refuses an existing destination with EEXIST. For a new destination it creates
// the missing parents deep/er.
TEST_F(RootedDirTest, RenameNeverReplacesUnlessAsked) {
  write(root() / "b.txt", "b");
  auto refused = dir->rename("docs/a.txt", "b.txt", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EEXIST);
  EXPECT_EQ(read(root() / "b.txt"), "b");
  ASSERT_TRUE(dir->rename("docs/a.txt", "deep/er/a.txt", false));
  EXPECT_EQ(read(root() / "deep" / "er" / "a.txt"), "a");
}

// ENOSPC maps to no_space and EDQUOT gets the Russian full-disk text. ENAMETOOLONG has its own
// kind, and ENOENT keeps the plain system text.
TEST(PathErrorTest, FullDiskAndLongNamesHaveTheirOwnKinds) {
  EXPECT_EQ(path_error(ENOSPC, "x").kind, PathError::Kind::no_space);
  EXPECT_EQ(path_error(EDQUOT, "x").text, "На диске компьютера не хватает места");
  EXPECT_EQ(path_error(ENAMETOOLONG, "x").kind, PathError::Kind::too_long);
  EXPECT_EQ(path_error(ENOENT, "x").text, "No such file or directory");
}

// EACCES and EPERM both become denied, and ENOTDIR and EISDIR get different texts. Each text names
// the given path, and code keeps the errno.
TEST(PathErrorTest, NoAccessAndTheWrongKindOfItemNameThePath) {
  struct Case {
    int code;
    PathError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {EACCES, PathError::Kind::denied, "Нет доступа: docs/a.txt"},
      {EPERM, PathError::Kind::denied, "Нет доступа: docs/a.txt"},
      {ENOTDIR, PathError::Kind::wrong_kind, "«docs/a.txt» — файл там, где должна быть папка"},
      {EISDIR, PathError::Kind::wrong_kind, "«docs/a.txt» — папка там, где должен быть файл"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const PathError error = path_error(c.code, "docs/a.txt");
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.text, c.text);
  }
}

}  // namespace
}  // namespace ostrel
