/*
 * Tests the autostart and notification commands through a CommandDispatcher on a started app that
 * has a devdisk behind it. Each test drives login, logout, set_autostart, autostart_state and the
 * notification commands. It then compares three views that must agree: the command's reply, the
 * desktop entry file at autostart.path(), and the choice kept in the settings table. A choice is
 * kept only once a sign-in or the user has set it, and a write that fails must leave no choice
 * behind.
 */
#include "lib/autostart_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "lib/command_table.h"
#include "store/settings_keys.h"

namespace ostrel::lib {
namespace {

namespace fs = std::filesystem;

class AutostartCommandsTest : public testing::SignInTest {
 protected:
  // Commands are registered only after the base SetUp has started the app, because
  // register_commands is given the started app state together with the fixture's opener and
  // autostart entry.
  void SetUp() override {
    SignInTest::SetUp();
    register_commands(dispatcher, app, opener, autostart);
  }
  // Signs in the first devdisk account with totp as null, so no one-time code is sent.
  Reply sign_in() {
    return dispatcher.call_and_wait("login", {{"server", disk->url()},
                                              {"email", "alice@example.com"},
                                              {"password", "alice-pass"},
                                              {"totp", nullptr}});
  }
  Reply set(bool enabled) {
    return dispatcher.call_and_wait("set_autostart", {{"enabled", enabled}});
  }
  Json shown() { return dispatcher.call_and_wait("autostart_state", Json::object()).value; }
  std::string entry_text() {
    std::stringstream text;
    text << std::ifstream(autostart.path()).rdbuf();
    return text.str();
  }
  // Gives the raw stored choice: nullopt while none is kept, otherwise the text "on" or "off".
  std::optional<std::string> choice() {
    return app.services->state_db().settings().get(store::kAutostartKey).value();
  }

  CommandDispatcher dispatcher{1};
};

// On after the first sign-in; the user's "off" then holds through signing out and in again.
TEST_F(AutostartCommandsTest, TheFirstSignInTurnsItOnAndTheUsersChoiceHoldsAfterwards) {
  EXPECT_EQ(shown(), (Json{{"enabled", false}}));
  ASSERT_TRUE(sign_in().ok);
  EXPECT_EQ(shown(), (Json{{"enabled", true}}));
  // The entry must run the binary given to the fixture's AutostartEntry with --background; the
  // newlines on both sides make the match cover a whole Exec line.
  EXPECT_NE(entry_text().find("\nExec=/usr/bin/ostrel --background\n"), std::string::npos);
  EXPECT_EQ(choice(), "on");

  const Reply off = set(false);
  ASSERT_TRUE(off.ok) << off.value;
  EXPECT_EQ(off.value, (Json{{"enabled", false}}));
  // Turning autostart off deletes the entry file rather than editing it.
  EXPECT_FALSE(fs::exists(autostart.path()));
  ASSERT_TRUE(dispatcher.call_and_wait("logout", Json::object()).ok);
  ASSERT_TRUE(sign_in().ok);
  // The second sign-in sees the stored "off" and leaves it alone; only a sign-in with no stored
  // choice turns autostart on.
  EXPECT_FALSE(fs::exists(autostart.path())) << "a sign-in overruled the user's choice";
  EXPECT_EQ(choice(), "off");

  ASSERT_TRUE(set(true).ok);
  EXPECT_EQ(shown(), (Json{{"enabled", true}}));
  // Switched off by the desktop's own settings: shown as off.
  std::ofstream(autostart.path()) << "[Desktop Entry]\nExec=ostrel\nHidden=true\n";
  EXPECT_EQ(shown(), (Json{{"enabled", false}}));
}

// A folder that cannot be written: the switch says why and keeps no choice; a sign-in still
// succeeds.
TEST_F(AutostartCommandsTest, AnEntryThatCannotBeWrittenNeitherFailsTheSignInNorKeepsAChoice) {
  // A plain file where the autostart folder belongs makes every attempt to write the entry fail.
  fs::create_directories(temp / "config");
  std::ofstream(temp / "config" / "autostart") << "a file where the folder should be";
  ASSERT_TRUE(sign_in().ok);
  // The sign-in's attempt to turn autostart on failed, so nothing is stored, yet the sign-in
  // itself still reports ok.
  EXPECT_EQ(choice(), std::nullopt);
  const Reply on = set(true);
  ASSERT_FALSE(on.ok);
  // The rejection is a fixed Russian prefix followed by the underlying cause.
  EXPECT_TRUE(on.value.get<std::string>().starts_with("Не удалось изменить автозапуск: "))
      << on.value;
  EXPECT_EQ(choice(), std::nullopt);
  EXPECT_EQ(shown(), (Json{{"enabled", false}}));
}

// Notifications are on until the user turns them off, and the choice is kept.
TEST_F(AutostartCommandsTest, NotificationsAreOnUntilTurnedOffAndTheChoiceIsKept) {
  const auto state = [&] { return dispatcher.call_and_wait("notifications_state", Json::object()); };
  // With nothing stored, notifications count as on, and the command and notifications_enabled read
  // the same setting.
  EXPECT_EQ(state().value, (Json{{"enabled", true}}));
  EXPECT_TRUE(notifications_enabled(app.services->state_db()));
  const Reply off = dispatcher.call_and_wait("set_notifications", {{"enabled", false}});
  ASSERT_TRUE(off.ok) << off.value;
  EXPECT_EQ(off.value, (Json{{"enabled", false}}));
  EXPECT_EQ(state().value, (Json{{"enabled", false}}));
  EXPECT_FALSE(notifications_enabled(app.services->state_db()));
  // The choice is stored as the text "off" under kNotificationsKey.
  EXPECT_EQ(app.services->state_db().settings().get(store::kNotificationsKey).value(), "off");
  ASSERT_TRUE(dispatcher.call_and_wait("set_notifications", {{"enabled", true}}).ok);
  EXPECT_EQ(state().value, (Json{{"enabled", true}}));
}

}  // namespace
}  // namespace ostrel::lib
