#include "backup/backup_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "backup/sources.h"
#include "backup_fixture.h"

namespace ostrel::backup {
namespace {

using namespace std::chrono_literals;
using testing::BackupRunTest;
using testing::BackupTest;

// Polls `done` for up to ten seconds.
bool eventually(const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
    if (done()) return true;
  }
  return done();
}

TEST_F(BackupRunTest, ThreadCopiesDueSourcesAndWakesOnRequest) {
  const auto fresh = add_source(*state, {folder("src/fresh").string(), "folder", std::nullopt});
  const auto recent = add_source(*state, {folder("src/recent").string(), "folder", std::nullopt});
  ASSERT_TRUE(fresh && recent);
  state->take_run_now();
  testing::write_file(dir / "src/fresh/a.txt", "a");
  testing::write_file(dir / "src/recent/b.txt", "b");
  // Ran half an hour ago and ended "ok": not due for another half hour.
  ASSERT_TRUE(db().backup().start_run(*recent, clock.unix_seconds() - 1800));
  ASSERT_TRUE(
      db().backup().finish_run(*recent, clock.unix_seconds() - 1800, store::SourceState::ok, ""));

  WakeChannel wake;
  state->set_wake_sender(wake);
  {
    BackupThread thread(state, wake, 1h);  // only wake signals start later rounds
    ASSERT_TRUE(eventually([&] { return source(*fresh).state == store::SourceState::ok; }));
    EXPECT_EQ(source(*recent).state, store::SourceState::ok);
    EXPECT_EQ(source(*recent).last_run, clock.unix_seconds() - 1800);

    request_run(*state, *recent);
    ASSERT_TRUE(eventually([&] {
      const store::BackupSource s = source(*recent);
      return s.last_run == clock.unix_seconds() && s.state == store::SourceState::ok;
    }));
    EXPECT_TRUE(db().backup().load_files(*recent).value().contains("b.txt"));
  }
  // The thread ended with its channel closed: further requests change nothing.
  request_run(*state, *fresh);
  EXPECT_TRUE(state->run_requested(*fresh));
}

TEST_F(BackupTest, ThreadDoesNothingWhileSignedOut) {
  const auto id = add_source(*state, {folder("src/a").string(), "folder", std::nullopt});
  ASSERT_TRUE(id);
  WakeChannel wake;
  {
    BackupThread thread(state, wake, 1h);
    wake.send();
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(source(*id).state, store::SourceState::waiting);
  EXPECT_FALSE(source(*id).last_run);
  EXPECT_TRUE(state->run_requested(*id));  // kept for when someone signs in
}

// A source the program left "running" when it ended is not copied by anyone: at start-up it
// waits no longer and is due at once.
TEST_F(BackupTest, SourceLeftRunningByAnEndedProgramIsDueAtOnce) {
  const auto id = add_source(*state, {folder("src/a").string(), "folder", std::nullopt});
  ASSERT_TRUE(id);
  state->take_run_now();
  ASSERT_TRUE(db().backup().start_run(*id, clock.unix_seconds() - 60));
  WakeChannel wake;
  {
    BackupThread thread(state, wake, 1h);
    EXPECT_EQ(source(*id).state, store::SourceState::waiting);
    EXPECT_TRUE(state->run_requested(*id));
  }
}

TEST_F(BackupRunTest, SourceLeftRunningIsCopiedAtStartUp) {
  const auto id = add_source(*state, {folder("src/b").string(), "folder", std::nullopt});
  ASSERT_TRUE(id);
  state->take_run_now();
  testing::write_file(dir / "src/b/a.txt", "a");
  ASSERT_TRUE(db().backup().start_run(*id, clock.unix_seconds() - 60));
  WakeChannel wake;
  BackupThread thread(state, wake, 1h);
  EXPECT_TRUE(eventually([&] { return source(*id).state == store::SourceState::ok; }));
}

}  // namespace
}  // namespace ostrel::backup
