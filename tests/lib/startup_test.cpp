#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "lib/app_state.h"
#include "lib/command_table.h"
#include "store/settings_keys.h"

namespace ostrel::lib {
namespace {

namespace fs = std::filesystem;

class StartupTest : public testing::AppTest {
 protected:
  // Stores settings in a state.db as an earlier run would have.
  void seed(std::initializer_list<std::pair<const char*, const char*>> settings) {
    fs::create_directories(data_dir());
    auto db = store::StateDatabase::open(data_dir() + "/state.db").value();
    for (const auto& [key, value] : settings) ASSERT_TRUE(db->settings().set(key, value));
  }
};

TEST_F(StartupTest, InitialStateFollowsTokenAndFolder) {
  struct Case {
    bool token;
    bool folder;
    const char* state;
  };
  for (const Case c :
       {Case{false, true, "login"}, Case{true, false, "setup"}, Case{true, true, "syncing"}}) {
    auto status =
        initial_status(c.token, "https://s",
                       c.folder ? std::optional<std::string>("/f") : std::nullopt, "e@x", "E");
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.message, "");
    EXPECT_EQ(status.detail, "");
    EXPECT_EQ(status.last_sync, std::nullopt);
    EXPECT_TRUE(status.pending.empty());
    EXPECT_EQ(status.company, std::nullopt);
  }
}

TEST_F(StartupTest, FreshStartHasNoTokenAndTheDefaultServer) {
  start();
  EXPECT_TRUE(fs::exists(data_dir() + "/state.db"));
  EXPECT_TRUE(fs::exists(data_dir() + "/company.db"));
  const auto status = app.shared->status();
  EXPECT_EQ(status.state, "login");
  EXPECT_EQ(status.server, "https://disk.ostrel.ru");
  EXPECT_FALSE(app.services->current_client().signed_in());
  EXPECT_FALSE(app.safe->is_open());
  EXPECT_EQ(app.updates->record().to_json(),
            Json::parse(R"({"current": "0.4.1", "available": null, "ready": false,
                            "installing": false, "error": "", "manual": false})"));
}

TEST_F(StartupTest, StoredTokenSignsInWithTheStoredSettings) {
  seed({{store::kServerKey, "https://disk.example.com"},
        {store::kFolderKey, "/home/u/Ostrel"},
        {store::kEmailKey, "u@example.com"},
        {store::kNameKey, "U"}});
  passwords.set_secret("token");
  start();
  const auto status = app.shared->status();
  EXPECT_EQ(status.state, "syncing");
  EXPECT_EQ(status.server, "https://disk.example.com");
  EXPECT_EQ(status.folder, "/home/u/Ostrel");
  EXPECT_EQ(status.email, "u@example.com");
  EXPECT_EQ(status.name, "U");
  auto client = app.services->current_client().clone();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->server(), "https://disk.example.com");
}

TEST_F(StartupTest, TheClientBuiltAtStartCanBeCancelled) {
  passwords.set_secret("token");
  start();
  cancel_transfers(app);
  auto client = app.services->current_client().clone();
  ASSERT_TRUE(client);
  auto reply = client->send(client->request(api::Method::Get, "/devices"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), api::ApiError::network(std::string(api::kCancelledText)));
}

TEST_F(StartupTest, UnreachableStoreMeansSignedOut) {
  seed({{store::kFolderKey, "/home/u/Ostrel"}});
  passwords.set_secret("token");
  passwords.fail_with(platform::PasswordStoreError::unreachable("no bus"));
  start();
  EXPECT_EQ(app.shared->status().state, "login");
  EXPECT_FALSE(app.services->current_client().signed_in());
}

TEST_F(StartupTest, RemovesTheScratchFolderLeftByAnEarlierRun) {
  fs::create_directories(data_dir() + "/backup-tmp/snap/deep");
  std::ofstream(data_dir() + "/backup-tmp/snap/deep/f") << "x";
  start();
  EXPECT_FALSE(fs::exists(data_dir() + "/backup-tmp"));
  EXPECT_EQ(app.backup->scratch_dir(), data_dir() + "/backup-tmp");
}

TEST_F(StartupTest, FailsWhenTheDataFolderCannotBeMade) {
  std::ofstream(temp / "data") << "a file where the folder should be";
  auto started = start_up(data_dir(), deps());
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().text.find(data_dir()), std::string::npos);
}

TEST_F(StartupTest, CommandTableChecksTheSignInArguments) {
  start();
  CommandDispatcher dispatcher(1);
  register_commands(dispatcher, app, opener, autostart);
  for (const char* name : {"state", "login", "logout", "submit_factor", "cancel_confirmation",
                           "default_folder", "set_folder", "open_folder", "open_web"}) {
    EXPECT_TRUE(dispatcher.has(name)) << name;
  }
  // totp is "string or null": a number is refused before the command runs.
  auto refused = dispatcher.call_and_wait(
      "login", Json::parse(R"({"server": "x", "email": "e", "password": "p", "totp": 123456})"));
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find("totp"), std::string::npos);
  // With totp null the command itself runs (and refuses the address).
  auto ran = dispatcher.call_and_wait(
      "login", Json::parse(R"({"server": "x", "email": "e", "password": "p", "totp": null})"));
  EXPECT_FALSE(ran.ok);
  EXPECT_EQ(ran.value, "Адрес диска должен начинаться с https://");

  auto status = dispatcher.call_and_wait("state", Json::object());
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value, app.shared->status().to_json());
}

}  // namespace
}  // namespace ostrel::lib
