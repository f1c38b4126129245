#include "engine/folder_watcher.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace ostrel::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

constexpr auto kGenerous = 5s;  // for a signal that must come
constexpr auto kQuiet = 300ms;  // to see that no further signal comes

void write_file(const fs::path& path) { std::ofstream(path) << "text"; }

class FolderWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "a.txt");
    fs::create_directories(dir_ / "sub" / ".ostrel");
    fs::create_directories(dir_ / ".ostrel" / "deep");
    fs::create_directories(dir_ / "Файлы компании" / ".ostrel" / "tmp");
    watcher_ = FolderWatcher::start(dir_.str(), wake_);
    ASSERT_NE(watcher_, nullptr);
  }

  // Runs `change`, then a control change that costs exactly one signal (a new empty
  // folder), and returns how many signals `change` cost. Signals go out in the
  // order of the events, so once the control's has arrived, all of the change's have.
  int signals_of(const std::function<void()>& change, int expected) {
    change();
    fs::create_directory(dir_ / ("control" + std::to_string(controls_++)));
    int received = 0;
    while (received < expected + 1 && wake_.wait_for(kGenerous) == WakeChannel::Wait::Woken) {
      ++received;
    }
    while (wake_.wait_for(kQuiet) == WakeChannel::Wait::Woken) ++received;
    return received - 1;
  }

  TempDir dir_;
  WakeChannel wake_;
  std::unique_ptr<FolderWatcher> watcher_;
  int controls_ = 0;
};

TEST_F(FolderWatcherTest, EachCountingEventSendsOneSignal) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    int signals;
  };
  const Case cases[] = {
      {"new file written", [](const fs::path& d) { write_file(d / "new.txt"); }, 2},
      {"existing file rewritten", [](const fs::path& d) { write_file(d / "a.txt"); }, 1},
      {"saved through a temporary file and a rename",
       [](const fs::path& d) {
         write_file(d / "sub" / "b.tmp");
         fs::rename(d / "sub" / "b.tmp", d / "sub" / "b.txt");
       },
       3},
      {"mode changed",
       [](const fs::path& d) {
         fs::permissions(d / "a.txt", fs::perms::owner_exec, fs::perm_options::add);
       },
       1},
      {"writes in the working folders of the sync folder and of the company root",
       [](const fs::path& d) {
         write_file(d / ".ostrel" / "part");
         write_file(d / ".ostrel" / "deep" / "part");
         fs::create_directory(d / ".ostrel" / "deeper");
         write_file(d / "Файлы компании" / ".ostrel" / "tmp" / "part");
       },
       0},
      // The scans list such a folder, so its changes must wake the engine.
      {"a folder named .ostrel anywhere else is the user's",
       [](const fs::path& d) { write_file(d / "sub" / ".ostrel" / "x"); }, 2},
      {"finished download renamed out of .ostrel",
       [](const fs::path& d) {
         write_file(d / ".ostrel" / "download");
         fs::rename(d / ".ostrel" / "download", d / "sub" / "done.txt");
       },
       1},
      {"file moved into .ostrel",
       [](const fs::path& d) { fs::rename(d / "a.txt", d / ".ostrel" / "a.txt"); }, 1},
      {"file deleted", [](const fs::path& d) { fs::remove(d / "sub" / "done.txt"); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(signals_of([&] { c.change(dir_.path()); }, c.signals), c.signals);
  }
}

TEST_F(FolderWatcherTest, DirectoriesThatAppearAreWatchedWithTheirContents) {
  // Created after the start, and filled right away (possibly before its watch lands). A level
  // made after the watch on the one above landed is seen as a creation of its own, so there
  // may be one signal per level.
  const int created =
      signals_of([&] { fs::create_directories(dir_ / "fresh" / "deeper" / "deepest"); }, 1);
  EXPECT_GE(created, 1);
  EXPECT_LE(created, 3);
  EXPECT_EQ(signals_of([&] { write_file(dir_ / "fresh" / "f"); }, 2), 2);
  EXPECT_EQ(signals_of([&] { write_file(dir_ / "fresh" / "deeper" / "deepest" / "f"); }, 2), 2);

  // Moved in with contents from outside.
  TempDir outside;
  fs::create_directories(outside / "tree" / "a" / "b");
  EXPECT_EQ(signals_of([&] { fs::rename(outside / "tree", dir_ / "tree"); }, 1), 1);
  EXPECT_EQ(signals_of([&] { write_file(dir_ / "tree" / "a" / "b" / "f"); }, 2), 2);

  // Renamed inside the folder: one event, and the watches follow.
  EXPECT_EQ(signals_of([&] { fs::rename(dir_ / "tree", dir_ / "sub" / "moved"); }, 1), 1);
  EXPECT_EQ(signals_of([&] { write_file(dir_ / "sub" / "moved" / "a" / "b" / "g"); }, 2), 2);

  // Moved into the private area or out of the folder: its watches go.
  EXPECT_EQ(signals_of([&] { fs::rename(dir_ / "sub" / "moved", dir_ / ".ostrel" / "moved"); }, 1),
            1);
  EXPECT_EQ(signals_of([&] { write_file(dir_ / ".ostrel" / "moved" / "a" / "b" / "h"); }, 0), 0);
  EXPECT_EQ(signals_of([&] { fs::rename(dir_ / "fresh", outside / "fresh"); }, 1), 1);
  EXPECT_EQ(signals_of([&] { write_file(outside / "fresh" / "deeper" / "f"); }, 0), 0);

  // A watched directory renamed to ".ostrel" at the top stops counting, contents and all;
  // below the top the name is an ordinary one.
  fs::create_directories(outside / "z" / "plain.ostrel" / "inner");
  EXPECT_EQ(signals_of([&] { fs::rename(outside / "z", dir_ / "z"); }, 1), 1);
  EXPECT_EQ(signals_of([&] { fs::rename(dir_ / "z" / "plain.ostrel", dir_ / "z" / ".ostrel"); }, 1),
            1);
  EXPECT_EQ(signals_of([&] { write_file(dir_ / "z" / ".ostrel" / "inner" / "g"); }, 2), 2);
  fs::remove_all(dir_ / ".ostrel");
  EXPECT_EQ(signals_of([&] { fs::rename(dir_ / "z" / ".ostrel", dir_ / ".ostrel"); }, 1), 1);
  EXPECT_EQ(signals_of([&] { write_file(dir_ / ".ostrel" / "inner" / "h"); }, 0), 0);
}

TEST_F(FolderWatcherTest, StoppingIsPromptAndFinal) {
  watcher_.reset();
  write_file(dir_ / "after.txt");
  fs::create_directory(dir_ / "after");
  EXPECT_EQ(wake_.wait_for(kQuiet), WakeChannel::Wait::TimedOut);
}

TEST_F(FolderWatcherTest, FolderRemovedEndsTheWatch) {
  EXPECT_TRUE(watcher_->active());
  fs::remove_all(dir_.path());
  ASSERT_EQ(wake_.wait_for(kGenerous), WakeChannel::Wait::Woken);
  while (wake_.wait_for(kQuiet) == WakeChannel::Wait::Woken) {
  }
  EXPECT_FALSE(watcher_->active());
  fs::create_directory(dir_.path());  // a new folder by the old name is not watched
  write_file(dir_ / "x");
  EXPECT_EQ(wake_.wait_for(kQuiet), WakeChannel::Wait::TimedOut);
}

TEST(FolderWatcherStartTest, WhatCannotBeWatchedGivesNothing) {
  TempDir dir;
  write_file(dir / "file");
  WakeChannel wake;
  EXPECT_EQ(FolderWatcher::start((dir / "missing").string(), wake), nullptr);
  EXPECT_EQ(FolderWatcher::start((dir / "file").string(), wake), nullptr);
  EXPECT_EQ(FolderWatcher::start("", wake), nullptr);
}

TEST(FolderWatcherStartTest, RelativeFolderIsResolvedAgainstTheCurrentDirectory) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  WakeChannel wake;
  auto watcher = FolderWatcher::start("folder", wake);
  fs::current_path(previous);  // the watch stays on the folder it resolved to
  ASSERT_NE(watcher, nullptr);
  EXPECT_EQ(watcher->path(), "folder");
  write_file(dir / "folder" / "f");
  EXPECT_EQ(wake.wait_for(kGenerous), WakeChannel::Wait::Woken);
}

// Runs `body` in a child process inside a new user namespace in which this process's
// user may create at most `limit` inotify watches; the child's exit code, or -1 when
// such a namespace cannot be made here.
int run_with_watch_limit(int limit, const std::function<int()>& body) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    uid_t uid = geteuid();
    if (unshare(CLONE_NEWUSER) != 0) _exit(100);
    std::string map = std::to_string(uid) + " " + std::to_string(uid) + " 1";
    if (!(std::ofstream("/proc/self/uid_map") << map)) _exit(100);
    if (!(std::ofstream("/proc/sys/user/max_inotify_watches") << limit)) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

TEST(FolderWatcherStartTest, InotifyLimitGivesNothing) {
  TempDir small, large;
  for (int i = 0; i < 20; ++i) fs::create_directories(small / std::to_string(i));
  for (int i = 0; i < 60; ++i) fs::create_directories(large / std::to_string(i));
  int result = run_with_watch_limit(50, [&] {
    WakeChannel wake;
    bool small_watched = FolderWatcher::start(small.str(), wake) != nullptr;
    bool large_watched = FolderWatcher::start(large.str(), wake) != nullptr;
    return (small_watched ? 1 : 0) | (large_watched ? 2 : 0);
  });
  if (result < 0) GTEST_SKIP() << "no user namespace with its own inotify limit here";
  EXPECT_EQ(result, 1);  // the small folder fits, the large one does not
}

}  // namespace
}  // namespace ostrel::engine
