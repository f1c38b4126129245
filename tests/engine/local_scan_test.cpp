// The local walk and the ignore rule, over real folders; the entry writes over a real
// database.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "engine/entries.h"
#include "engine/local_scan.h"
#include "support/temp_dir.h"

namespace ostrel::engine {
namespace {

namespace fs = std::filesystem;

// Collects the listing's paths in the listing's own iteration order, so the tests check the order
// the walk produced as well as which rows it holds.
std::vector<std::string> paths(const LocalListing& listing) {
  std::vector<std::string> out;
  for (const auto& [path, item] : listing) out.emplace_back(path);
  return out;
}

// Creates any missing parent folders first, so one call can place a file at any depth; the unnamed
// ofstream writes and closes at the end of the statement.
void write_file(const fs::path& path, const std::string& content = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Each case pairs a bare file name with whether the ignore rule must drop it. The false cases fix
// exact case, exact prefixes and exact suffixes: "report.tmp" and "Thumbs.db" are dropped while
// "report.TMP" and "thumbs.db" stay. A part file needs a leading dot, a non-empty name and the
// suffix at the very end, so ".a.ostrel-part" is dropped but ".ostrel-part" and "a.ostrel-part"
// stay.
TEST(EngineIgnoreRuleTest, MatchesOfficeLocksTemporaryFilesAndDesktopClutter) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"report.tmp", true},
      {".tmp", true},
      {"~$budget.xlsx", true},
      {"~$", true},
      {".~lock.report.odt#", true},
      {".~lock", true},
      {"Thumbs.db", true},
      {".DS_Store", true},
      {"desktop.ini", true},
      {"thumbs.db", false},
      {"report.TMP", false},
      {"tmp", false},
      {"~", false},
      {".~loc", false},
      {"a~$b", false},
      {"Desktop.ini", false},
      {"report.tmp.docx", false},
      {"отчёт.docx", false},
      // A file the Safe is still downloading.
      {".отчёт.pdf.ostrel-part", true},
      {".a.ostrel-part", true},
      {".ostrel-part", false},
      {"a.ostrel-part", false},
      {".a.ostrel-part.pdf", false},
  };
  // The name is streamed into the failure message so a failing case can be told apart from the
  // passing ones in the same loop.
  for (const auto& [name, ignored] : cases) EXPECT_EQ(is_ignored(name), ignored) << name;
}

// Each test gets a fresh temporary folder; the synced root is its "sync" child, which exists only
// once a test writes into it, so tests can also put files beside the root, outside what is
// scanned.
class EngineScanTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir.path() / "sync"; }
  testing::TempDir dir;
};

TEST_F(EngineScanTest, ListsFilesAndFoldersWithSizeAndTimeAndSkipsWhatTheRulesSay) {
  write_file(root() / "a.txt", "hello");
  write_file(root() / "docs" / "report.docx", "1234567");
  write_file(root() / "docs-old.txt");  // sorts between "docs" and what lies below it
  write_file(root() / "docs" / "report.tmp");
  write_file(root() / "docs" / "~$report.docx");
  write_file(root() / "docs" / ".~lock.report.odt#");
  write_file(root() / "docs" / "Thumbs.db");
  write_file(root() / "docs" / "thumbs.db");
  write_file(root() / "docs" / "report.TMP");
  write_file(root() / "cache.tmp" / "inside.txt");  // an ignored folder hides its content
  write_file(root() / ".ostrel" / "tmp" / "part");
  write_file(root() / "docs" / ".ostrel" / "kept.txt");  // only the top one is the engine's
  // This folder and the next sit at the top of the root, so the personal scan leaves them out; the
  // company scan below lists them.
  write_file(root() / "Файлы компании" / "c.txt");
  write_file(root() / "Резервные копии компьютеров" / "pc" / "b.txt");
  // The same name one level down is an ordinary folder and is listed.
  write_file(root() / "docs" / "Файлы компании" / "d.txt");
  // The pipe is neither a regular file nor a folder, and the scan must leave it out.
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  // times[0] is the access time, left as it is by UTIME_OMIT; times[1] sets the modification time
  // to whole seconds plus nanoseconds, so the check below can see that the nanoseconds survive.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "a.txt").c_str(), times, 0), 0);

  auto listing = scan(root(), ScanKind::personal);
  // The ignored files, the "cache.tmp" folder with its content, the top-level ".ostrel" and
  // company folders, and the pipe are all absent. "docs-old.txt" comes between "docs" and
  // "docs/..." because '-' sorts below '/'. "report.TMP" precedes "report.docx" because 'T' is
  // below 'd'. The Cyrillic folder comes last because its UTF-8 bytes are above all ASCII.
  EXPECT_EQ(paths(listing),
            (std::vector<std::string>{"a.txt", "docs", "docs-old.txt", "docs/.ostrel",
                                      "docs/.ostrel/kept.txt",
                                      "docs/report.TMP", "docs/report.docx", "docs/thumbs.db",
                                      "docs/Файлы компании", "docs/Файлы компании/d.txt"}))
      << "a named pipe has no content to sync";
  const LocalItem& a = listing.at("a.txt");
  EXPECT_EQ(a.size, 5);
  // mtime is a nanosecond count: 1'700'000'000 s × 10^9 + 123'456'789 ns gives
  // 1'700'000'000'123'456'789.
  EXPECT_EQ(a.mtime, 1'700'000'000'123'456'789);
  EXPECT_FALSE(a.is_dir);
  struct stat info {};
  ASSERT_EQ(::stat((root() / "a.txt").c_str(), &info), 0);
  // The listed inode must be the one stat reports for the same file.
  EXPECT_EQ(a.inode, info.st_ino);
  EXPECT_EQ(listing.at("docs/report.docx").size, 7);
  EXPECT_TRUE(listing.at("docs").is_dir);
  // A folder's size is 0 whatever it holds.
  EXPECT_EQ(listing.at("docs").size, 0);
  EXPECT_FALSE(listing.contains("pipe"));

  // The company tree lists the personal tree's top-level exclusions; ".ostrel" stays out.
  auto company = paths(scan(root(), ScanKind::company));
  for (const char* expected : {"Файлы компании/c.txt", "Резервные копии компьютеров/pc/b.txt"}) {
    EXPECT_NE(std::find(company.begin(), company.end(), expected), company.end()) << expected;
  }
  // No row starting with ".ostrel" may appear, so the engine's own top-level folder stays out of
  // the company listing as well.
  EXPECT_EQ(std::count_if(company.begin(), company.end(),
                          [](const std::string& p) { return p.starts_with(".ostrel"); }),
            0);
}

// None of the four links appears. That covers a link to a folder, a link to a file, a link inside
// "real" that points outside the root, and a dangling link. Because links are not followed,
// "secret.txt" outside the root never enters the listing.
TEST_F(EngineScanTest, SymbolicLinksAreInvisibleAndNeverFollowed) {
  write_file(root() / "real" / "file.txt");
  write_file(dir.path() / "outside" / "secret.txt");
  fs::create_directory_symlink(root() / "real", root() / "link-to-folder");
  fs::create_symlink(root() / "real" / "file.txt", root() / "link-to-file");
  fs::create_directory_symlink(dir.path() / "outside", root() / "real" / "link-outside");
  fs::create_symlink(root() / "nowhere", root() / "dangling");

  EXPECT_EQ(paths(scan(root(), ScanKind::personal)),
            (std::vector<std::string>{"real", "real/file.txt"}));
}

// A name that is not valid UTF-8 is dropped, and so is everything below a folder with such a name.
// "Привет" is valid and stays, while its invalid child folder and that folder's file go.
TEST_F(EngineScanTest, NamesThatAreNotUtf8AreLeftOutWithTheirSubtree) {
  write_file(root() / "ok.txt");
  write_file(root() / "bad\xff.txt");
  write_file(root() / "dir\xc3" / "inside.txt");
  write_file(root() / "Привет" / "\xe2\x82" / "x");  // a cut-off three-byte sequence

  EXPECT_EQ(paths(scan(root(), ScanKind::personal)),
            (std::vector<std::string>{"ok.txt", "Привет"}));
}

// Both a root that does not exist and a root that is a regular file yield an empty listing rather
// than a failure.
TEST_F(EngineScanTest, MissingRootGivesAnEmptyListing) {
  EXPECT_TRUE(scan(dir.path() / "absent", ScanKind::personal).empty());
  write_file(dir.path() / "plain-file");
  EXPECT_TRUE(scan(dir.path() / "plain-file", ScanKind::personal).empty());
}

// The walk puts its rows in place as it goes; names that continue a folder's name with a
// character below "/" come between the folder and what it holds.
TEST_F(EngineScanTest, ListsInByteOrderOfWholePaths) {
  // The 12 files bring 5 folders with them ("a", "a/b", "a/b.d", "a/b/x.z" and "a-b"), giving 17
  // rows. Byte order puts "a b" and "a-b" and "a.txt" before "a/..." and "a0" after it, so the
  // walk has to slot rows from sibling names between a folder and its contents.
  for (const char* file : {"a/b/x", "a/b-c", "a/b.d/y", "a/b0", "a b", "a-b/z", "a.txt", "a0",
                           "a/b/x-y", "a/b/x.z/q", "Z", "ä"}) {
    write_file(root() / file);
  }
  std::vector<std::string> listed = paths(scan(root(), ScanKind::personal));
  std::vector<std::string> sorted = listed;
  // std::string compares characters as unsigned char, so this is plain byte order, and "ä" sorts
  // after "Z" and every other ASCII name.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listed, sorted);
  EXPECT_EQ(listed.size(), 17u);
}

// Names that agree far beyond the beginning all names of their folder share, and a folder whose
// name begins longer names: the order is still that of whole paths.
TEST_F(EngineScanTest, ListsInByteOrderWhereNamesAgreeForLong) {
  // The 9 files bring the folders "d", "d/shared-beginning-0123456789" and its "x.y" child, giving
  // 12 rows. The names share a long beginning, and one folder's name is the start of several file
  // names, so '-', '.' and '0' after that name must land around the folder's own rows.
  for (const char* file : {"d/shared-beginning-0123456789-b", "d/shared-beginning-0123456789-a",
                           "d/shared-beginning-0123456789/x", "d/shared-beginning-0123456789.z",
                           "d/shared-beginning-0123456789/x.y/q", "d/shared-beginning-0123456788",
                           "d/shared-beginning-01234567890", "d/shared-beginning-1", "d/shared-"}) {
    write_file(root() / file);
  }
  std::vector<std::string> listed = paths(scan(root(), ScanKind::personal));
  std::vector<std::string> sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listed, sorted);
  EXPECT_EQ(listed.size(), 12u);
}

// Splits on '\n' and keeps only text that ends in a newline, so trailing text without one is
// dropped and empty lines are kept; for example "a\n\nb" gives {"a", ""}.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  // The search result is assigned inside the loop condition, and start then moves past the newline
  // just found.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

// The listing's paths, then the folders it could not read (after "!"), as the scan gives them.
std::string scan_text(const fs::path& root) {
  // The scan fills this out-parameter with the folders it could not read; the 0 argument is passed
  // through as it stands.
  std::vector<std::string> unreadable;
  std::string out;
  for (const auto& [path, item] : scan(root, ScanKind::personal, 0, &unreadable)) {
    out.append(path);
    out += "\n";
  }
  // Each unreadable folder is prefixed with "! ", so it can be told apart from a listed path in
  // one flat list of lines.
  for (const std::string& path : unreadable) out += "! " + path + "\n";
  return out;
}

// The same, newline-separated, as a process of the given user sees it.
std::vector<std::string> scan_as(uid_t uid, gid_t gid, const fs::path& root) {
  int pipe_fds[2];
  // A single marker line takes the place of the listing, so the caller's comparison fails with a
  // readable value.
  if (::pipe(pipe_fds) != 0) return {"<pipe failed>"};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The calls run in this order because once setuid has given up root, the process can no longer
    // change its groups or its group id.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    const std::string out = scan_text(root);
    // A single write is used, and anything short of the whole text counts as failure.
    const bool written =
        ::write(pipe_fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(written ? 0 : 4);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  // The parent reads the whole pipe before waitpid, because a child whose output exceeds the
  // pipe's buffer would otherwise block forever on its write.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {"<child exit " + std::to_string(WEXITSTATUS(status)) + ">"};
  }
  return lines(text);
}

// "locked" has no permissions at all, so it cannot even be listed. "names-only" has read but not
// execute permission, so its names can be read but its entries cannot be examined. Both folders
// still appear as rows, none of their contents do, and both are reported as unreadable.
TEST_F(EngineScanTest, UnreadableFolderLooksEmptyWithoutFailingTheWalkAndIsNamed) {
  write_file(root() / "open" / "a.txt");
  write_file(root() / "locked" / "b.txt");
  write_file(root() / "locked" / "sub" / "c.txt");
  write_file(root() / "names-only" / "d.txt");
  fs::permissions(root() / "locked", fs::perms::none);
  // Its names can be read, but nothing about the items they name.
  fs::permissions(root() / "names-only", fs::perms::owner_read | fs::perms::others_read);
  // Both are named as unreadable, not merely empty.
  const std::vector<std::string> expected{"locked",     "names-only", "open",
                                          "open/a.txt", "! locked",   "! names-only"};

  if (::geteuid() != 0) {
    EXPECT_EQ(lines(scan_text(root())), expected);
  } else {
    // Permission bits do not stop root: walk as an unprivileged user in a child process,
    // with the folders above the root opened up for it.
    for (fs::path p = root(); p != dir.path().parent_path(); p = p.parent_path()) {
      fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    // "open" is opened up the same way, while "locked" and "names-only" keep their restricted
    // bits.
    fs::permissions(root() / "open", fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    auto seen = scan_as(65534, 65534, root());
    // Exit code 3 is the child's failure to drop privileges, which is an environment limit and not
    // a scan result.
    if (seen == std::vector<std::string>{"<child exit 3>"}) {
      GTEST_SKIP() << "running as root without the right to drop privileges";
    }
    EXPECT_EQ(seen, expected);
  }
  // The owner gets back full rights on both folders, because removing the entries of a folder
  // needs write and execute permission on it.
  fs::permissions(root() / "locked", fs::perms::owner_all);
  fs::permissions(root() / "names-only", fs::perms::owner_all);
}

// "docs2/a.txt" shares the text "docs" with the marked folder but is not below it, so marking
// "docs" missing must cover only "docs" and "docs/a.txt".
TEST(EngineEntriesTest, WritingAnEntryClearsItsFlagsAndMarkingCoversOnlyTheSubtree) {
  testing::TempDir dir;
  auto db = store::StateDatabase::open((dir / "state.db").string()).value();
  for (const char* path : {"docs", "docs/a.txt", "docs2/a.txt"}) {
    ASSERT_TRUE(write_entry(*db, path, 1, NodeKind::file, 2, "ab", 3, 4));
  }
  ASSERT_TRUE(mark_missing(*db, "docs"));
  auto entries = load_entries(db->tree()).value();
  EXPECT_TRUE(entries.at("docs").missing);
  EXPECT_TRUE(entries.at("docs/a.txt").missing);
  EXPECT_FALSE(entries.at("docs2/a.txt").missing);

  // Both flags are set on the entry first, so the following write_entry can be seen to clear them.
  ASSERT_TRUE(db->tree().mark_entries("docs/a.txt", true, true));
  ASSERT_TRUE(write_entry(*db, "docs/a.txt", 5, NodeKind::file, 6, "cd", 7, 8));
  // The last two fields of the expected Entry are the two flags, both false after the rewrite.
  EXPECT_EQ(load_entries(db->tree()).value().at("docs/a.txt"),
            (store::Entry{5, NodeKind::file, 6, "cd", 7, 8, false, false}));
}

}  // namespace
}  // namespace ostrel::engine
