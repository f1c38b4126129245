/*
 * Tests for the sync loop and run_cycle against the fake disk server of TransferTest. They check
 * how wakes start and merge cycles, how user pauses, network holds and sign-out stop a cycle or
 * outlast it, which status each outcome leaves, and that the folder watch follows the setting.
 * Most tests call run_cycle on the test thread; those that need wakes start SyncLoop on
 * loop_thread via start_loop, and TearDown closes the channel before joining it. Fault rules
 * delay, cut, repeat or refuse feed requests, and cycles() counts runs from the recorded status
 * events.
 */
#include "engine/sync_loop.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/local_scan.h"

#include "store/settings_keys.h"
#include "support/fake_password_store.h"
#include "support/loopback_proxy.h"
#include "transfer_fixture.h"

namespace ostrel::engine::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devdisk::FaultRule;

// Feed routes as fault rules match them; request_count names the same routes by method and the
// path without "/api/v1".
constexpr const char* kPersonalFeed = "/api/v1/sync/changes";
constexpr const char* kCompanyFeed = "/api/v1/sync/company/changes";

// The engine state of TransferTest, but with a token in a password store the test can read,
// the sync folder stored, and a loop that can be started on its own thread.
class SyncLoopTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    // The token sits in a store the test can read, so the unauthorized test can check it was
    // erased.
    tokens.set_secret("device-token");
    StatusRecord initial;
    initial.state = kStateSyncing;
    // cycles() reads only emitted events, so this starting syncing state counts no cycle.
    shared = std::make_unique<Shared>(
        std::make_shared<services::Services>(
            services::Deps{events, tokens, recording_trash_, clock}, state_db, company_db, client),
        initial);
    // run_cycle reads the sync folder from this setting, which later tests point at a file or
    // another folder.
    ASSERT_TRUE(state_db->settings().set(store::kFolderKey, root.string()));
  }

  void TearDown() override {
    // Closing the channel ends run(), so the join cannot block; tests that never started the loop
    // skip the join.
    wake.close();
    if (loop_thread.joinable()) loop_thread.join();
  }

  void start_loop(LoopTimings timings) {
    loop_thread = std::thread([this, timings] { SyncLoop(*shared, wake, wake, timings).run(); });
  }

  // Cycles started so far: each one turns the state to "syncing" (and may emit it again
  // while it runs) and leaves it with its outcome.
  int cycles() const {
    // A cycle begins at each syncing status that follows one that is not: syncing, syncing, idle,
    // syncing counts 2.
    int count = 0;
    bool syncing = false;
    for (const Json& status : events.payloads("status")) {
      const bool now_syncing = status["state"] == kStateSyncing;
      if (now_syncing && !syncing) ++count;
      syncing = now_syncing;
    }
    return count;
  }

  // Polls every 10 ms until the limit, then asks once more, so a condition that turns true on the
  // last tick still counts.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }

  ostrel::testing::FakePasswordStore tokens;
  WakeChannel wake;
  std::thread loop_thread;
};

TEST_F(SyncLoopTest, WithoutClientOrWhilePausedNothingChanges) {
  // With no client the wakes must emit nothing, leave the status as it was and send no feed
  // request.
  shared->services()->current_client().clear();
  const StatusRecord before = shared->status();
  start_loop({.wake_timeout = 20ms, .settle_delay = 5ms});
  for (int i = 0; i < 5; ++i) wake.send();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(shared->status(), before);
  EXPECT_EQ(disk->request_count("GET /sync/changes"), 0);

  // Signed in again but paused: still no cycle.
  shared->paused = true;
  shared->services()->current_client().set(*client);
  wake.send();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(cycles(), 0);
  EXPECT_EQ(disk->request_count("GET /sync/changes"), 0);
}

TEST_F(SyncLoopTest, TenWakesDuringACycleCauseExactlyOneMore) {
  // The 800 ms delay keeps the first cycle on the feed request while the wakes arrive.
  disk->add_fault({.method = "GET",
                   .path_glob = kPersonalFeed,
                   .action = FaultRule::Action::delay,
                   .delay_ms = 800});
  start_loop({.wake_timeout = 30s, .settle_delay = 50ms});
  ASSERT_TRUE(eventually([&] { return cycles() == 1; }));
  // Ten wakes during one cycle merge into a single further cycle; the 30 s wake timeout keeps the
  // timer from starting one.
  for (int i = 0; i < 10; ++i) wake.send();
  ASSERT_EQ(shared->status().state, kStateSyncing) << "the wakes must arrive during the cycle";
  ASSERT_TRUE(eventually([&] { return cycles() == 2 && shared->status().state == kStateIdle; }));
  // Waits well past the 50 ms settle delay to show that no third cycle follows.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(cycles(), 2);
}

TEST_F(SyncLoopTest, SignOutDuringACycleKeepsTheSignedOutStatus) {
  // What sign-out does: the client goes first, then the status.
  const auto sign_out = [this] {
    shared->services()->current_client().clear();
    shared->update_status([](StatusRecord& status) {
      status.state = kStateLogin;
      status.message.clear();
    });
  };
  disk->add_fault({.method = "GET",
                   .path_glob = kPersonalFeed,
                   .action = FaultRule::Action::delay,
                   .delay_ms = 500});
  // run_cycle runs on its own thread so the test can sign out while the delayed feed request is
  // pending.
  std::thread cycle([&] { run_cycle(*shared, true); });
  ASSERT_TRUE(eventually([&] { return disk->request_count("GET /sync/changes") == 1; }));
  sign_out();  // while the feed request is on its way
  cycle.join();
  // The cycle's outcome does not overwrite the login state that sign-out wrote.
  EXPECT_EQ(shared->status().state, kStateLogin);

  // Signed out at the very end, after the cycle last looked: the time of the outcome is read
  // just before it is stored.
  disk->clear_faults();
  shared->services()->current_client().set(*client);  // signed in again
  shared->update_status([](StatusRecord& status) { status.state = kStateSyncing; });
  // The hook fires on every wall-clock read; std::exchange returns the old flag, so only the first
  // read signs out.
  clock.on_wall_read = [&, done = false]() mutable {
    if (!std::exchange(done, true)) sign_out();
  };
  run_cycle(*shared, true);
  EXPECT_EQ(shared->status().state, kStateLogin);
}

// A feed that moves on for ever is stopped between pages by a pause (or by a command that waits
// for the cycle), not only inside the passes. The fault stops after 200 pages, so a client that
// does not look fails here rather than hanging.
TEST_F(SyncLoopTest, APauseStopsAFeedBetweenPages) {
  // One folder item per page with more true, so the feed never ends on its own.
  const std::string item =
      R"({"id": 900, "parent_id": null, "kind": "folder", "name": "Ещё", "size": 0, "deleted": false})";
  struct Case {
    const char* route;
    const char* glob;
    std::string body;
  };
  const Case cases[] = {
      {"GET /sync/changes", kPersonalFeed,
       R"({"items": [)" + item + R"(], "cursor": 5, "more": true})"},
      {"GET /sync/company/changes", kCompanyFeed,
       R"({"items": [)" + item +
           R"(], "cursor": 5, "more": true, "company": "ООО Ромашка", "scope": "все",
           "editable": true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    shared->paused = false;
    disk->clear_faults();
    disk->reset_counters();
    std::atomic<int> pages = 0;
    // The rule answers up to 200 requests and the third sets the pause, so a client that checks
    // between pages sends exactly 3.
    disk->add_fault({.method = "GET",
                     .path_glob = c.glob,
                     .times = 200,
                     .status = 200,
                     .body = c.body,
                     .on_match = [&] {
                       if (++pages == 3) shared->paused = true;
                     }});
    run_cycle(*shared, true);
    EXPECT_EQ(disk->request_count(c.route), 3);
    EXPECT_EQ(shared->status().state, kStatePaused);
  }
}

// The network's pause stops a cycle at the same checks as the user's, and the status names it.
TEST_F(SyncLoopTest, ANetworkHoldStopsAFeedBetweenPagesAndSaysWhy) {
  const std::string item =
      R"({"id": 900, "parent_id": null, "kind": "folder", "name": "Ещё", "size": 0, "deleted": false})";
  for (const NetworkHold hold : {NetworkHold::metered, NetworkHold::battery}) {
    SCOPED_TRACE(hold_message(hold));
    shared->network_hold = NetworkHold::none;
    disk->clear_faults();
    disk->reset_counters();
    std::atomic<int> pages = 0;
    disk->add_fault({.method = "GET",
                     .path_glob = kPersonalFeed,
                     .times = 200,
                     .status = 200,
                     .body = R"({"items": [)" + item + R"(], "cursor": 5, "more": true})",
                     .on_match = [&] {
                       // The same three-page stop through network_hold; the status message is then
                       // hold_message of that hold.
                       if (++pages == 3) shared->network_hold = hold;
                     }});
    run_cycle(*shared, true);
    EXPECT_EQ(disk->request_count("GET /sync/changes"), 3);
    EXPECT_EQ(shared->status().state, kStatePaused);
    EXPECT_EQ(shared->status().message, hold_message(hold));
  }
}

TEST_F(SyncLoopTest, UnderANetworkHoldOnlyAnAskedCycleRunsAndThePauseStaysAfterIt) {
  shared->network_hold = NetworkHold::metered;
  start_loop({.wake_timeout = 20ms, .settle_delay = 5ms});
  for (int i = 0; i < 3; ++i) wake.send();
  // A hold alone stops wake-started cycles, yet the status turns to the metered pause message
  // without any feed request.
  ASSERT_TRUE(eventually([&] { return shared->status().message == kMessagePausedMetered; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(disk->request_count("GET /sync/changes"), 0);
  EXPECT_EQ(shared->status().state, kStatePaused);

  // once_asked lets one cycle run under the hold; afterwards the status returns to the metered
  // pause while last_sync records its success.
  shared->once_asked = true;
  wake.send();
  ASSERT_TRUE(eventually([&] { return cycles() == 1 && shared->status().state != kStateSyncing; }));
  EXPECT_EQ(shared->status().state, kStatePaused);
  EXPECT_EQ(shared->status().message, kMessagePausedMetered);
  EXPECT_TRUE(shared->status().last_sync.has_value()) << "the one cycle ended well";
  // One cycle only: later wakes find the pause again.
  for (int i = 0; i < 3; ++i) wake.send();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(cycles(), 1);

  // The user's pause wins over a request to sync once.
  shared->paused = true;
  shared->once_asked = true;
  wake.send();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(cycles(), 1);
  EXPECT_FALSE(shared->once_asked.load()) << "a request is not kept for a later hold";
}

TEST_F(SyncLoopTest, FolderThatIsARegularFileIsAnError) {
  const fs::path file = dir / "not-a-folder";
  write_file(file, "x");
  // Pointing the folder setting at a regular file fails before any feed request, with the path in
  // the detail.
  ASSERT_TRUE(state_db->settings().set(store::kFolderKey, file.string()));
  run_cycle(*shared, true);
  const StatusRecord status = shared->status();
  EXPECT_EQ(status.state, kStateError);
  EXPECT_EQ(status.message, kMessageSyncError);
  EXPECT_EQ(status.detail, fmt::format("Папка {} недоступна", file.string()));
  EXPECT_EQ(disk->request_count("GET /sync/changes"), 0);
}

TEST_F(SyncLoopTest, NetworkFailureIsOfflineWithTheBareText) {
  // cut_after 0 drops the feed connection at once; the outcome is offline with the error text as
  // detail, and the client stays signed in.
  disk->add_fault({.method = "GET",
                   .path_glob = kPersonalFeed,
                   .action = FaultRule::Action::cut,
                   .cut_after = 0});
  run_cycle(*shared, true);
  const StatusRecord status = shared->status();
  EXPECT_EQ(status.state, kStateOffline);
  EXPECT_EQ(status.message, kMessageOffline);
  EXPECT_FALSE(status.detail.empty());
  EXPECT_FALSE(status.detail.starts_with("Нет связи")) << status.detail;
  EXPECT_TRUE(shared->services()->current_client().signed_in());
}

// The status names the proxy, and the pass never goes around it.
TEST_F(SyncLoopTest, ARefusingProxyIsOfflineWithItsOwnText) {
  ostrel::testing::LoopbackProxy proxy(ostrel::testing::LoopbackProxy::Kind::http, "ivan", "right");
  api::HttpSettings settings;
  // The client is given a wrong password for the proxy, so every request is refused there.
  settings.proxy = std::make_shared<api::ProxySwitch>(api::ProxyChoice{
      api::ProxyMode::manual, api::ProxyKind::http, "127.0.0.1", proxy.port(), "ivan", "wrong"});
  // Reuses the signed-in client's bearer token so only the proxy setting differs.
  const std::string token = client->request(api::Method::Get, "/").bearer_token;
  auto through = api::ApiClient::create(disk->url(), token, settings);
  ASSERT_TRUE(through);
  shared->services()->current_client().set(std::move(*through));
  // Counters are cleared after the token request, so any count left would be a request that went
  // around the proxy.
  disk->reset_counters();

  run_cycle(*shared, true);
  const StatusRecord status = shared->status();
  EXPECT_EQ(status.state, kStateOffline);
  EXPECT_EQ(status.message, kMessageOffline);
  EXPECT_EQ(status.detail, api::kProxyRefusedText);
  EXPECT_GE(proxy.refused(), 1);
  EXPECT_TRUE(disk->request_counts().empty());
}

TEST_F(SyncLoopTest, UnauthorizedFromCompanyFeedAfterPersonalPassSignsOut) {
  // A file on the server gives the personal feed something to record, so its cursor moves past 0
  // before the company feed fails.
  ASSERT_TRUE(disk->put_file(tree(), std::nullopt, "a.txt", "a"));
  disk->add_fault({.method = "GET",
                   .path_glob = kCompanyFeed,
                   .status = 401,
                   .body = R"({"detail":"token revoked"})"});
  run_cycle(*shared, true);
  EXPECT_GT(state_db->settings().read_cursor().value(), 0)
      << "the personal feed ran before the company feed";
  const StatusRecord status = shared->status();
  EXPECT_EQ(status.state, kStateLogin);
  EXPECT_EQ(status.message, kMessageDeviceRemoved);
  EXPECT_EQ(status.detail, "");
  // The 401 signs out: client cleared, stored token erased, device-removed message.
  EXPECT_FALSE(shared->services()->current_client().signed_in());
  EXPECT_EQ(tokens.secret(), std::nullopt);

  // Signed out: the next cycle does nothing.
  const auto emitted = events.events().size();
  // A cycle while signed out emits no event at all.
  run_cycle(*shared, true);
  EXPECT_EQ(events.events().size(), emitted);
}

TEST_F(SyncLoopTest, LastSyncChangesOnlyOnSuccess) {
  // A fixed wall time; the expected text is its local HH:MM via localtime_r, so the test holds in
  // any time zone.
  const auto noon = std::chrono::system_clock::from_time_t(1'700'000'000);
  clock.wall = noon;
  run_cycle(*shared, true);
  StatusRecord status = shared->status();
  ASSERT_EQ(status.state, kStateIdle);
  EXPECT_EQ(status.message, kMessageAllSynced);
  EXPECT_EQ(status.detail, "");
  const std::time_t seconds = 1'700'000'000;
  std::tm local{};
  localtime_r(&seconds, &local);
  EXPECT_EQ(status.last_sync, fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min));

  // 3 h 7 min later the HH:MM must differ; the 500 failure still leaves last_sync at its earlier
  // value.
  clock.wall = noon + 3h + 7min;
  disk->add_fault({.method = "GET",
                   .path_glob = kPersonalFeed,
                   .status = 500,
                   .body = R"({"detail":"broken"})"});
  run_cycle(*shared, true);
  const StatusRecord failed = shared->status();
  EXPECT_EQ(failed.state, kStateError);
  EXPECT_EQ(failed.message, kMessageSyncError);
  EXPECT_NE(failed.detail.find("broken"), std::string::npos) << failed.detail;
  EXPECT_EQ(failed.last_sync, status.last_sync);

  // This cycle stores the new time, so last_sync now differs.
  run_cycle(*shared, true);
  EXPECT_NE(shared->status().last_sync, status.last_sync);
}

TEST(SyncOutcomeTest, OutcomeTable) {
  const std::vector<PendingItem> old_list{{"old", "file"}};
  const std::vector<PendingItem> new_list{{"Файлы компании/Отчёты", "folder"}};
  struct Case {
    const char* name;
    std::string before_state;
    SyncResult<void> outcome;
    std::vector<PendingItem> pending;
    std::string state, message, detail;
    std::vector<PendingItem> expected_pending;
  };
  // Unauthorized keeps old_list and every other case takes the new list; a pause outcome while the
  // state is warning keeps the warning's state, message and detail.
  const Case cases[] = {
      {"success", kStateSyncing, {}, {}, kStateIdle, kMessageAllSynced, "", {}},
      {"success with pending",
       kStateSyncing,
       {},
       new_list,
       kStateIdle,
       kMessageDeletedLocally,
       "",
       new_list},
      {"unauthorized", kStateSyncing, tl::unexpected(SyncError(api::ApiError::unauthorized())),
       new_list, kStateLogin, kMessageDeviceRemoved, "", old_list},
      {"network", kStateSyncing, tl::unexpected(SyncError(api::ApiError::network("timeout"))),
       new_list, kStateOffline, kMessageOffline, "timeout", new_list},
      {"message", kStateSyncing, tl::unexpected(SyncError::message("диск полон")), new_list,
       kStateError, kMessageSyncError, "диск полон", new_list},
      {"paused by user", kStateSyncing, tl::unexpected(SyncError::paused()), new_list, kStatePaused,
       kMessagePaused, "", new_list},
      {"paused by guard", kStateWarning, tl::unexpected(SyncError::paused()), new_list,
       kStateWarning, "Изменено сразу 51 файлов", "guard", new_list},
      {"paused by the network", kStateSyncing, tl::unexpected(SyncError::paused()), new_list,
       kStatePaused, kMessagePausedBattery, "", new_list},
  };
  for (const Case& c : cases) {
    StatusRecord status;
    status.state = c.before_state;
    status.message = "Изменено сразу 51 файлов";
    status.detail = "guard";
    status.pending = old_list;
    status.last_sync = "01:00";
    // The last argument is the pause message: the battery text for the network case,
    // kMessagePaused otherwise; "12:34" is stored only on success.
    apply_outcome(
        status, c.outcome, c.pending, "12:34", {},
        std::string(c.name) == "paused by the network" ? kMessagePausedBattery : kMessagePaused);
    EXPECT_EQ(status.state, c.state) << c.name;
    EXPECT_EQ(status.message, c.message) << c.name;
    EXPECT_EQ(status.detail, c.detail) << c.name;
    EXPECT_EQ(status.pending, c.expected_pending) << c.name;
    EXPECT_EQ(status.last_sync, c.outcome ? "12:34" : "01:00") << c.name;
  }
}

TEST_F(SyncLoopTest, WriteInTheFolderIsSyncedWithinSeconds) {
  // With a 30 s wake timeout only the folder watch can start the upload cycle within the 5 s the
  // check waits.
  start_loop({.wake_timeout = 30s, .settle_delay = 100ms});
  ASSERT_TRUE(eventually([&] { return shared->status().state == kStateIdle; }));
  write_file(root / "new.txt", "written locally");
  EXPECT_TRUE(eventually([&] {
    auto node = disk->find_path(tree(), "new.txt");
    return node && node->has_value() &&
           disk->content((*node)->id).value_or("") == "written locally";
  }));
}

TEST_F(SyncLoopTest, WatchFollowsTheFolderSetting) {
  start_loop({.wake_timeout = 30s, .settle_delay = 100ms});
  ASSERT_TRUE(eventually([&] { return cycles() == 1 && shared->status().state == kStateIdle; }));
  const fs::path other = dir / "Другая";
  fs::create_directories(other);
  // Changing the setting and waking starts a second cycle, which moves the watch to the new
  // folder.
  ASSERT_TRUE(state_db->settings().set(store::kFolderKey, other.string()));
  wake.send();
  ASSERT_TRUE(eventually([&] { return cycles() == 2 && shared->status().state == kStateIdle; }));

  write_file(other / "new.txt", "new folder");
  EXPECT_TRUE(eventually([&] {
    auto node = disk->find_path(tree(), "new.txt");
    return node && node->has_value() && shared->status().state == kStateIdle;
  }));
  std::this_thread::sleep_for(300ms);  // let the cycle the upload itself caused finish
  const int before = cycles();
  // The old folder is no longer watched: a write there starts no cycle.
  write_file(root / "old.txt", "old folder");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(cycles(), before);
}

// File times the nanosecond count cannot hold: the scan, the hash's facts and the recorded entry
// agree on one saturated value, so a synced file stays synced. Below a tmpfs folder where there is
// one: ext4 keeps no time before 1901.
TEST_F(SyncLoopTest, FileTimesBeyondTheNanosecondRangeSaturateAlike) {
  const fs::path parent = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : dir.path();
  struct Case {
    const char* name;
    std::time_t seconds;  // 2400-01-01 and 1600-01-01
    std::int64_t saturated;
  };
  const Case cases[] = {
      {"2400.txt", 13'569'465'600, std::numeric_limits<std::int64_t>::max()},
      {"1600.txt", -11'676'096'000, std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ostrel::testing::TempDir folder(parent);
    ASSERT_TRUE(state_db->settings().set(store::kFolderKey, folder.str()));
    write_file(folder / c.name, c.name);
    // Sets both access and modification times; the stat then checks that the file system kept the
    // seconds, else the case fails and moves on.
    const struct timespec times[2] = {{c.seconds, 0}, {c.seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / c.name).c_str(), times, 0), 0);
    struct stat kept {};
    ASSERT_EQ(::stat((folder / c.name).c_str(), &kept), 0);
    if (kept.st_mtim.tv_sec != c.seconds) {
      ADD_FAILURE() << "the file system here cannot keep this time";
      continue;
    }

    const LocalListing listing = scan(folder.path(), ScanKind::personal);
    const LocalItem* listed = listing.find(c.name);
    ASSERT_NE(listed, nullptr);
    // 13,569,465,600 s times 10^9 is about 1.36e19 ns, past the int64 maximum of about 9.22e18, so
    // the scan stores the maximum; the 1600 case falls below the minimum.
    EXPECT_EQ(listed->mtime, c.saturated);

    const std::int64_t uploads = disk->request_count("POST /uploads");
    run_cycle(*shared, true);
    ASSERT_EQ(shared->status().state, kStateIdle) << shared->status().detail;
    // The first cycle uploads the file once and records the same saturated time.
    EXPECT_EQ(disk->request_count("POST /uploads"), uploads + 1);
    const auto recorded = entry(c.name);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->mtime, c.saturated);

    run_cycle(*shared, true);
    EXPECT_EQ(shared->status().state, kStateIdle) << shared->status().detail;
    // The second cycle finds scan and record equal and uploads nothing.
    EXPECT_EQ(disk->request_count("POST /uploads"), uploads + 1);
  }
}

}  // namespace
}  // namespace ostrel::engine::testing
