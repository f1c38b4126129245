#include "lib/network_pause.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "lib/command_table.h"
#include "lib/network_commands.h"
#include "lib/sync_commands.h"
#include "store/settings_keys.h"

namespace ostrel::lib {
namespace {

using engine::NetworkHold;
using platform::NetworkConditions;
using testing::AppTest;

TEST(NetworkHoldRule, AMeteredConnectionBeforeTheBatteryEachOnlyWhenItsSettingAsks) {
  struct Case {
    PauseSettings settings;
    NetworkConditions conditions;
    NetworkHold hold;
  };
  const Case cases[] = {
      {{true, false}, {false, false}, NetworkHold::none},
      {{true, false}, {true, false}, NetworkHold::metered},
      {{true, false}, {false, true}, NetworkHold::none},
      {{false, true}, {true, false}, NetworkHold::none},
      {{false, true}, {false, true}, NetworkHold::battery},
      {{true, true}, {true, true}, NetworkHold::metered},
      {{false, true}, {true, true}, NetworkHold::battery},
      {{false, false}, {true, true}, NetworkHold::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(network_hold(c.settings, c.conditions), c.hold)
        << c.settings.on_metered << c.settings.on_battery << " / " << c.conditions.metered
        << c.conditions.on_battery;
  }
}

class NetworkPauseTest : public AppTest {
 protected:
  void SetUp() override {
    // Signed in with a folder, as a hold shows only then.
    ASSERT_TRUE(passwords.write("device-token"));
    start();
    ASSERT_TRUE(app.services->state_db().settings().set(store::kFolderKey, "/home/u/Ostrel"));
    app.shared->update_status(
        [](engine::StatusRecord& status) { status.set_folder("/home/u/Ostrel"); });
    app.engine_wake.drain();
  }

  NetworkPause& network() { return *app.network_pause; }
  engine::StatusRecord status() const { return app.shared->status(); }
};

TEST_F(NetworkPauseTest, AHoldPausesSyncAndBackupsAndEndsByItself) {
  network().set_conditions({.metered = true});
  EXPECT_EQ(app.shared->network_hold.load(), NetworkHold::metered);
  EXPECT_TRUE(app.shared->stop_asked());
  EXPECT_FALSE(app.shared->paused.load()) << "the user's flag is not the network's";
  EXPECT_TRUE(app.backup->held());
  EXPECT_EQ(status().state, engine::kStatePaused);
  EXPECT_EQ(status().message, engine::kMessagePausedMetered);
  EXPECT_EQ(app.backup_wake.drain(), 0u);
  // The file manager shows it as paused too.
  EXPECT_EQ(app.shared->path_states().state_of("/home/u/Ostrel/a.txt"), engine::PathState::paused);

  // Both at once: metered is named; the metered connection ends, the battery's pause is off.
  network().set_conditions({.metered = true, .on_battery = true});
  network().set_conditions({.metered = false, .on_battery = true});
  EXPECT_EQ(app.shared->network_hold.load(), NetworkHold::none);
  EXPECT_FALSE(app.shared->stop_asked());
  EXPECT_FALSE(app.backup->held());
  EXPECT_EQ(status().state, engine::kStateSyncing);
  EXPECT_NE(app.shared->path_states().state_of("/home/u/Ostrel/a.txt"), engine::PathState::paused);
  EXPECT_GE(app.engine_wake.drain(), 1u);
  EXPECT_EQ(app.backup_wake.drain(), 1u) << "the backups go on at once";

  // The battery's pause turned on while on battery holds at once; turned off, it ends.
  network().set_settings({.on_metered = true, .on_battery = true});
  EXPECT_EQ(status().message, engine::kMessagePausedBattery);
  network().set_settings({.on_metered = true, .on_battery = false});
  EXPECT_EQ(status().state, engine::kStateSyncing);
}

TEST_F(NetworkPauseTest, TheUsersPauseWinsAndSurvivesTheNetwork) {
  network().set_settings({.on_metered = true, .on_battery = true});
  network().set_conditions({.metered = true});
  ASSERT_EQ(pause(*app.shared, true), CommandResult(Json(nullptr)));
  EXPECT_EQ(status().message, engine::kMessagePaused);

  // The network changes and ends under the user's pause: nothing lifts it.
  network().set_conditions({.on_battery = true});
  EXPECT_EQ(status().message, engine::kMessagePaused);
  network().set_conditions({});
  EXPECT_TRUE(app.shared->paused.load());
  EXPECT_TRUE(app.shared->stop_asked());
  EXPECT_EQ(status().state, engine::kStatePaused);
  EXPECT_EQ(status().message, engine::kMessagePaused);

  // Resumed by the user during a hold: the network's pause shows, and still stops cycles.
  network().set_conditions({.on_battery = true});
  ASSERT_EQ(pause(*app.shared, false), CommandResult(Json(nullptr)));
  EXPECT_EQ(status().message, engine::kMessagePausedBattery);
  EXPECT_TRUE(app.shared->stop_asked());
}

TEST_F(NetworkPauseTest, TheMassChangeGuardsPauseIsLeftAlone) {
  // What the guard does when it stops a pass.
  app.shared->paused = true;
  app.shared->update_status([](engine::StatusRecord& status) {
    status.state = engine::kStateWarning;
    status.message = "Изменено сразу 120 файлов";
  });
  network().set_conditions({.metered = true});
  EXPECT_EQ(status().state, engine::kStateWarning);
  network().set_conditions({});
  EXPECT_TRUE(app.shared->paused.load());
  EXPECT_EQ(status().state, engine::kStateWarning);
  EXPECT_EQ(status().message, "Изменено сразу 120 файлов");
}

TEST_F(NetworkPauseTest, SyncNowThroughAHoldNeedsOnce) {
  network().set_conditions({.metered = true});
  app.engine_wake.drain();
  const CommandResult refused = sync_now(*app.shared);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "Синхронизация на паузе: подключение лимитное. Чтобы синхронизировать один раз, "
            "передайте {\"once\": true}");
  EXPECT_FALSE(app.shared->once_asked.load());
  EXPECT_EQ(app.engine_wake.drain(), 0u);

  EXPECT_EQ(sync_now(*app.shared, true), CommandResult(Json(nullptr)));
  EXPECT_TRUE(app.shared->once_asked.load());
  EXPECT_EQ(app.engine_wake.drain(), 1u);

  network().set_settings({.on_metered = true, .on_battery = true});
  network().set_conditions({.on_battery = true});
  EXPECT_NE(sync_now(*app.shared).error().text.find("компьютер работает от батареи"),
            std::string::npos);
  // Without a hold, or under the user's own pause, it only wakes the engine as ever.
  network().set_conditions({});
  EXPECT_EQ(sync_now(*app.shared), CommandResult(Json(nullptr)));
  network().set_conditions({.on_battery = true});
  pause(*app.shared, true);
  EXPECT_EQ(sync_now(*app.shared), CommandResult(Json(nullptr)));
}

// The file manager's "Синхронизировать сейчас" has no way to ask: the window asks for it.
TEST_F(NetworkPauseTest, SyncNowAskedFromOutsideTheWindowPutsTheQuestionInTheWindow) {
  testing::RecordingDoor door;
  CommandDispatcher with_window(1);
  register_commands(with_window, app, opener, autostart, &door);
  CommandDispatcher headless(1);
  register_commands(headless, app, opener, autostart);
  const Json ask{{"ask", true}};

  // No pause of the network's: it syncs as ever, the window left alone.
  EXPECT_TRUE(with_window.call_and_wait("sync_now", ask).ok);
  EXPECT_TRUE(door.shown.empty());

  network().set_conditions({.metered = true});
  app.engine_wake.drain();
  EXPECT_TRUE(with_window.call_and_wait("sync_now", ask).ok);
  ASSERT_EQ(door.shown.size(), 1u);
  EXPECT_EQ(door.shown[0].tab, "sync");
  EXPECT_TRUE(door.shown[0].ask_sync_once);
  EXPECT_FALSE(app.shared->once_asked.load());
  EXPECT_EQ(app.engine_wake.drain(), 0u);

  // Without a window, or without "ask", it is refused as before.
  EXPECT_FALSE(headless.call_and_wait("sync_now", ask).ok);
  EXPECT_FALSE(with_window.call_and_wait("sync_now", Json::object()).ok);
  EXPECT_EQ(door.shown.size(), 1u);
}

TEST_F(NetworkPauseTest, TheCommandsShowAndKeepTheSettingsAndLeaveTheProxyAlone) {
  CommandDispatcher dispatcher;
  register_commands(dispatcher, app, opener, autostart);
  network().set_conditions({.metered = true});
  const Reply shown = dispatcher.call_and_wait("network_state", Json::object());
  ASSERT_TRUE(shown.ok) << shown.value.dump();
  EXPECT_EQ(shown.value["pause"], Json::parse(R"({"onMetered": true, "onBattery": false})"));
  EXPECT_EQ(shown.value["conditions"], Json::parse(R"({"metered": true, "onBattery": false})"));
  EXPECT_EQ(shown.value["proxy"]["mode"], "system");

  // Only the part given changes; the hold follows at once.
  const Reply set = dispatcher.call_and_wait("set_network", {{"pause", {{"onMetered", false}}}});
  ASSERT_TRUE(set.ok) << set.value.dump();
  EXPECT_EQ(set.value["pause"], Json::parse(R"({"onMetered": false, "onBattery": false})"));
  EXPECT_EQ(set.value["proxy"], shown.value["proxy"]);
  EXPECT_EQ(app.shared->network_hold.load(), NetworkHold::none);

  // A refused pause changes nothing, not even a proxy given with it.
  for (const Json& bad : {Json{{"onBattery", "yes"}}, Json{{"onMetered", nullptr}}}) {
    const Reply refused =
        dispatcher.call_and_wait("set_network", {{"pause", bad}, {"proxy", {{"mode", "none"}}}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Неверные настройки паузы");
  }
  EXPECT_EQ(app.proxy->get().mode, api::ProxyMode::system);

  // The proxy part alone works as before.
  const Reply proxy = dispatcher.call_and_wait("set_network", {{"proxy", {{"mode", "none"}}}});
  ASSERT_TRUE(proxy.ok) << proxy.value.dump();
  EXPECT_EQ(proxy.value["proxy"]["mode"], "none");
  EXPECT_EQ(proxy.value["pause"]["onMetered"], false);

  // Kept for the next start.
  ASSERT_TRUE(dispatcher.call_and_wait("set_network", {{"pause", {{"onBattery", true}}}}).ok);
  EXPECT_EQ(kept_pause_settings(app.services->state_db()),
            (PauseSettings{.on_metered = false, .on_battery = true}));
}

TEST_F(NetworkPauseTest, SettingsDefaultToPauseOnMeteredOnly) {
  EXPECT_EQ(kept_pause_settings(app.services->state_db()), PauseSettings{});
  EXPECT_EQ(network().settings(), (PauseSettings{.on_metered = true, .on_battery = false}));
}

}  // namespace
}  // namespace ostrel::lib
