/*
 * Tests the update commands and the quiet check against a fake update facility that always offers
 * 0.5.0 and only counts installs and restarts. Each test swaps the application's update state for
 * one built on that facility before registering the commands, so install_update and update_state
 * act on it. The update thread is started the way start-up starts it, with quiet_for_update as its
 * gate, so the tests can show that it waits for a quiet engine and for running backups to end.
 * install_update does not wait for quiet, and while it is held inside the installation the
 * dispatcher keeps answering other commands.
 */
#include "lib/update_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app_fixture.h"
#include "lib/command_table.h"

namespace ostrel::lib {
namespace {

using namespace std::chrono_literals;

// Offers 0.5.0; installing and restarting only count. An installation can be held, as the
// password dialog holds it.
class OfferingFacility final : public updates::UpdateFacility {
 public:
  // After hold, the next install blocks until release; an install already waiting is not affected
  // until release wakes it.
  void hold() {
    std::lock_guard lock(mutex);
    held = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      held = false;
    }
    // Notifies after the lock is dropped, so a waiting install wakes, sees held false and can take
    // the mutex at once.
    changed.notify_all();
  }
  bool installing_now() {
    std::lock_guard lock(mutex);
    return in_install;
  }
  // Always offers the same update, so once the thread has downloaded it the record turns ready.
  Result<std::optional<updates::Update>> check() override {
    return updates::Update{"0.5.0", "", std::nullopt, "https://u/p", "s"};
  }
  Result<updates::PackageFile> download(const updates::Update&) override {
    return updates::PackageFile();
  }
  bool installs_without_asking() const override { return true; }
  // in_install is true exactly while install waits on held, which lets the test see that the
  // command is parked inside the installation.
  Result<void> install(const updates::Update&, const updates::PackageFile&) override {
    std::unique_lock lock(mutex);
    in_install = true;
    changed.wait(lock, [&] { return !held; });
    in_install = false;
    ++installs;
    return {};
  }
  // Counts only. The password test replaces the restart through set_restart, so this count must
  // stay at zero there.
  Result<void> restart() override {
    ++restarts;
    return {};
  }
  std::atomic<int> installs{0};
  std::atomic<int> restarts{0};

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;        // guarded by mutex
  bool in_install = false;  // guarded by mutex
};

class UpdateCommandsTest : public testing::AppTest {
 protected:
  void SetUp() override {
    start();
    // Replaces app.updates before register_commands, so the registered commands work on this state
    // with current version 0.4.1 and the fake facility.
    app.updates = std::make_shared<updates::UpdateState>(events, "0.4.1", facility);
    register_commands(dispatcher, app, opener, autostart);
  }
  void set_engine_state(const char* state) {
    app.shared->update_status([&](engine::StatusRecord& status) { status.state = state; });
  }
  // The update thread as start-up starts it, ticking every millisecond.
  std::unique_ptr<updates::UpdateThread> start_update_thread() {
    // The gate is read from the shared engine status on each tick, so set_engine_state and backup
    // runs change what the thread decides.
    return std::make_unique<updates::UpdateThread>(
        app.updates, [shared = app.shared] { return quiet_for_update(*shared); },
        updates::UpdateTimings{0ms, 1ms, 1h});
  }
  // Polls every millisecond for up to 20 seconds and checks once more after the deadline, so a
  // condition that turns true at the last moment still counts.
  bool eventually(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(1ms)) {
      if (done()) return true;
    }
    return done();
  }

  std::shared_ptr<OfferingFacility> facility = std::make_shared<OfferingFacility>();
  CommandDispatcher dispatcher{1};
};

TEST_F(UpdateCommandsTest, QuietMeansNoEngineWorkAndNoBackupRunning) {
  for (const char* state : {"idle", "setup", "login", "paused", "offline"}) {
    EXPECT_TRUE(engine_is_quiet(state)) << state;
  }
  for (const char* state : {"syncing", "error", "warning", ""}) {
    EXPECT_FALSE(engine_is_quiet(state)) << state;
  }

  store::StateDatabase& db = app.services->state_db();
  const auto first =
      db.backup().add_source((temp / "a").string(), "a", store::SourceKind::folder, 24).value();
  ASSERT_TRUE(db.backup().add_source((temp / "b").string(), "b", store::SourceKind::folder, 24));
  set_engine_state("idle");
  EXPECT_TRUE(quiet_for_update(*app.shared));
  // A started run that has not finished counts as a running backup, whatever the engine state.
  ASSERT_TRUE(db.backup().start_run(first, 1000));
  EXPECT_FALSE(quiet_for_update(*app.shared)) << "a backup is running";
  ASSERT_TRUE(db.backup().finish_run(first, 1001, store::SourceState::ok, ""));
  EXPECT_TRUE(quiet_for_update(*app.shared));
  set_engine_state("warning");
  EXPECT_FALSE(quiet_for_update(*app.shared));
}

TEST_F(UpdateCommandsTest, TheThreadWaitsForQuietButInstallUpdateInstallsAtOnce) {
  set_engine_state("syncing");
  auto thread = start_update_thread();
  // ready means the update was checked and downloaded; the installation is still held back by the
  // gate.
  ASSERT_TRUE(eventually([&] { return app.updates->record().ready; }));
  std::this_thread::sleep_for(100ms);  // a hundred ticks
  EXPECT_EQ(facility->installs, 0) << "installed while the engine was syncing";

  // Installs and restarts before it replies, so the counts can be checked right after the reply.
  const Reply reply = dispatcher.call_and_wait("install_update", Json::object());
  EXPECT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, Json(nullptr));
  EXPECT_EQ(facility->installs, 1);
  EXPECT_EQ(facility->restarts, 1);
  const Reply record = dispatcher.call_and_wait("update_state", Json::object());
  // installing stays true after the restart has been asked for.
  EXPECT_EQ(record.value, Json::parse(R"({"current": "0.4.1", "available": "0.5.0",
      "ready": true, "installing": true, "error": "", "manual": false})"));
}

TEST_F(UpdateCommandsTest, ARunningBackupHoldsTheInstallationBackUntilItEnds) {
  store::StateDatabase& db = app.services->state_db();
  const auto source =
      db.backup().add_source((temp / "a").string(), "a", store::SourceKind::folder, 24).value();
  ASSERT_TRUE(db.backup().start_run(source, 1000));
  set_engine_state("idle");
  auto thread = start_update_thread();
  ASSERT_TRUE(eventually([&] { return app.updates->record().ready; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(facility->installs, 0) << "installed while a backup was running";

  ASSERT_TRUE(db.backup().finish_run(source, 1001, store::SourceState::ok, ""));
  EXPECT_TRUE(eventually([&] { return facility->restarts == 1; }));
}

TEST_F(UpdateCommandsTest, WhileInstallUpdateWaitsForThePasswordOtherCommandsGoOn) {
  set_engine_state("syncing");
  auto thread = start_update_thread();
  ASSERT_TRUE(eventually([&] { return app.updates->record().ready; }));
  // The host's restart, which stops the program in order first: the command only asks for it.
  std::atomic<int> restart_asked{0};
  // From here on the command asks this hook instead of calling the facility's restart.
  app.updates->set_restart([&]() -> Result<void> {
    ++restart_asked;
    return {};
  });

  facility->hold();
  std::promise<Reply> install_reply;
  dispatcher.call("install_update", Json::object(),
                  [&](Reply reply) { install_reply.set_value(std::move(reply)); });
  // state is sent only once the install is parked, so its answer proves the dispatcher was not
  // blocked by install_update.
  ASSERT_TRUE(eventually([&] { return facility->installing_now(); }));
  std::promise<Reply> state_reply;
  dispatcher.call("state", Json::object(),
                  [&](Reply reply) { state_reply.set_value(std::move(reply)); });
  auto state_answer = state_reply.get_future();
  EXPECT_EQ(state_answer.wait_for(10s), std::future_status::ready)
      << "a serial command waited for the installation";

  facility->release();
  const Reply installed = install_reply.get_future().get();
  EXPECT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(installed.value, Json(nullptr));
  EXPECT_TRUE(state_answer.get().ok);
  EXPECT_EQ(restart_asked, 1);
  EXPECT_EQ(facility->restarts, 0) << "the command restarted the program itself";
}

// No update thread runs, so nothing was downloaded and the command refuses without installing.
TEST_F(UpdateCommandsTest, InstallUpdateWithNothingDownloaded) {
  const Reply reply = dispatcher.call_and_wait("install_update", Json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "Обновление ещё не скачано");
}

}  // namespace
}  // namespace ostrel::lib
