#include "lib/sign_in.h"

#include <gtest/gtest.h>

#include "api/session.h"
#include "app_fixture.h"
#include "lib/command_table.h"
#include "lib/folder_commands.h"
#include "store/settings_keys.h"

namespace ostrel::lib {
namespace {

using testing::AppTest;
using testing::SignInTest;

TEST(ServerAddress, AcceptsHttpsAndPlainHttpOnlyToExactly127001) {
  struct Case {
    const char* typed;
    const char* cleaned;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://disk.example.com", "https://disk.example.com"},
      {"  https://disk.example.com//  ", "https://disk.example.com"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://127.0.0.1:8765/", "http://127.0.0.1:8765"},
      {"http://127.0.0.1:8765/disk", "http://127.0.0.1:8765/disk"},
      {"http://127.0.0.1.example.com", nullptr},
      {"http://127.0.0.1.example.com:8765", nullptr},
      {"http://127.0.0.10", nullptr},
      {"http://127.0.0.1@example.com", nullptr},
      {"http://127.0.0.1:8765@example.com", nullptr},
      {"http://127.0.0.1:", nullptr},
      {"http://127.0.0.1:70000", nullptr},
      {"http://127.0.0.1:80x", nullptr},
      {"http://disk.example.com", nullptr},
      {"disk.example.com", nullptr},
      {"HTTPS://disk.example.com", nullptr},
      {"ftp://127.0.0.1", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto checked = check_server_address(c.typed);
    if (c.cleaned == nullptr) {
      ASSERT_FALSE(checked) << c.typed;
      EXPECT_EQ(checked.error().text, "Адрес диска должен начинаться с https://");
    } else {
      ASSERT_TRUE(checked) << c.typed;
      EXPECT_EQ(*checked, c.cleaned);
    }
  }
}

TEST(DeviceName, ReplacesInvalidBytesAndKeeps100Characters) {
  EXPECT_EQ(device_name_from("workstation"), "workstation");
  EXPECT_EQ(device_name_from("pc\xff-1"), "pc\xEF\xBF\xBD-1");
  std::string cyrillic;
  for (int i = 0; i < 150; ++i) cyrillic += "ж";
  const std::string cut = device_name_from(cyrillic);
  EXPECT_EQ(cut.size(), 200u);  // 100 two-byte characters
  EXPECT_EQ(cut, cyrillic.substr(0, 200));
}

TEST_F(SignInTest, RefusedAddressTouchesNothing) {
  auto result =
      login(app, {"http://127.0.0.1.example.com", "alice@example.com", "alice-pass", {}}, "pc");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Адрес диска должен начинаться с https://");
  EXPECT_EQ(disk->request_count("POST /devices/login"), 0);
  EXPECT_FALSE(passwords.secret());
  EXPECT_TRUE(events.events().empty());
}

TEST_F(SignInTest, WrongPasswordChangesNothing) {
  auto result = login(app, {disk->url(), "alice@example.com", "wrong", {}}, "pc");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Неверный e-mail или пароль");
  EXPECT_FALSE(passwords.secret());
  EXPECT_FALSE(app.services->current_client().signed_in());
  EXPECT_EQ(app.shared->status().state, "login");
  EXPECT_EQ(app.services->state_db().settings().get(store::kEmailKey), std::nullopt);
}

TEST_F(SignInTest, AsksForTheCodeThenSignsIn) {
  ASSERT_TRUE(disk->set_totp_secret(alice, "JBSWY3DPEHPK3PXP"));
  for (std::optional<std::string> totp :
       {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    auto asked = login(app, {disk->url(), "alice@example.com", "alice-pass", totp}, "pc");
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error(), "need_totp");
  }
  const std::string code = disk->current_totp(alice).value();
  auto done = login(app, {disk->url() + "//", " alice@example.com ", "alice-pass", code}, "pc");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, Json(nullptr));

  store::StateDatabase& db = app.services->state_db();
  EXPECT_EQ(db.settings().get(store::kServerKey), disk->url());
  EXPECT_EQ(db.settings().get(store::kEmailKey), "alice@example.com");
  EXPECT_EQ(db.settings().get(store::kNameKey), "Алиса");
  ASSERT_TRUE(passwords.secret());
  const auto status = app.shared->status();
  EXPECT_EQ(status.state, "setup");
  EXPECT_EQ(status.server, disk->url());
  EXPECT_EQ(status.name, "Алиса");
  EXPECT_EQ(app.engine_wake.drain(), 1u);
  EXPECT_EQ(app.backup_wake.drain(), 1u);
  EXPECT_EQ(events.payloads("status").size(), 1u);
  EXPECT_EQ(events.payloads("backup").size(), 1u);

  // The installed client carries the new token.
  auto client = app.services->current_client().clone();
  ASSERT_TRUE(client);
  auto devices = api::list_devices(*client);
  ASSERT_TRUE(devices);
  EXPECT_TRUE(api::current_device_id(*devices));
}

// What quitting relies on: once cancelled, the signed-in client and a new sign-in (as
// the command table runs it) send nothing more.
TEST_F(SignInTest, CancelledTransfersStopTheClientAndSignInAlike) {
  CommandDispatcher dispatcher(1);
  register_commands(dispatcher, app, opener, autostart);
  const Json alice = {{"server", disk->url()},
                      {"email", "alice@example.com"},
                      {"password", "alice-pass"},
                      {"totp", nullptr}};
  ASSERT_TRUE(dispatcher.call_and_wait("login", alice).ok);
  const api::ApiClient client = app.services->current_client().clone().value();
  ASSERT_TRUE(api::list_devices(client));

  cancel_transfers(app);
  const auto listed = disk->request_count("GET /devices");
  const auto logins = disk->request_count("POST /devices/login");
  auto devices = api::list_devices(client);
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error(), api::ApiError::network(std::string(api::kCancelledText)));
  auto again = dispatcher.call_and_wait("login", alice);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, "Нет связи с сервером: передача прервана");
  EXPECT_EQ(disk->request_count("GET /devices"), listed);
  EXPECT_EQ(disk->request_count("POST /devices/login"), logins);
}

TEST_F(SignInTest, SameAccountKeepsTheFolderAnotherAccountResetsIt) {
  ASSERT_TRUE(login(app, {disk->url(), "alice@example.com", "alice-pass", {}}, "pc"));
  const std::string folder = (temp / "sync").string();
  ASSERT_TRUE(set_folder(*app.shared, folder));
  ASSERT_TRUE(app.services->state_db().tree().write_tree({}, 42));
  ASSERT_TRUE(app.services->company_db().tree().write_tree({}, 7));

  ASSERT_TRUE(login(app, {disk->url() + "/", "alice@example.com", "alice-pass", {}}, "pc"));
  EXPECT_EQ(app.services->state_db().settings().get(store::kFolderKey), folder);
  EXPECT_EQ(app.services->state_db().settings().read_cursor(), 42);
  EXPECT_EQ(app.services->company_db().settings().read_cursor(), 7);
  EXPECT_EQ(app.shared->status().state, "syncing");
  EXPECT_EQ(app.shared->status().folder, folder);

  ASSERT_TRUE(login(app, {disk->url(), "bob@example.com", "bob-pass", {}}, "pc"));
  EXPECT_EQ(app.services->state_db().settings().get(store::kFolderKey), std::nullopt);
  EXPECT_EQ(app.services->state_db().settings().read_cursor(), 0);
  EXPECT_EQ(app.services->company_db().settings().read_cursor(), 0);
  const auto status = app.shared->status();
  EXPECT_EQ(status.state, "setup");
  EXPECT_EQ(status.email, "bob@example.com");
  EXPECT_EQ(status.folder, std::nullopt);
}

TEST_F(SignInTest, PasswordStoreFailuresLeaveEverythingAsItWas) {
  using platform::PasswordStoreError;
  const std::pair<PasswordStoreError, std::string> cases[] = {
      {PasswordStoreError::unreachable("no bus"), "Системное хранилище паролей недоступно"},
      {PasswordStoreError::refused("locked"), "Не удалось сохранить вход: locked"},
  };
  for (const auto& [error, text] : cases) {
    passwords.fail_with(error);
    auto result = login(app, {disk->url(), "alice@example.com", "alice-pass", {}}, "pc");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), text);
    EXPECT_EQ(app.services->state_db().settings().get(store::kEmailKey), std::nullopt);
    EXPECT_FALSE(app.services->current_client().signed_in());
    EXPECT_EQ(app.shared->status().state, "login");
  }
}

TEST_F(SignInTest, LogoutClosesTheSafeRemovesTheDeviceAndForgetsTheFolder) {
  ASSERT_TRUE(login(app, {disk->url(), "alice@example.com", "alice-pass", {}}, "pc"));
  ASSERT_TRUE(set_folder(*app.shared, (temp / "sync").string()));
  ASSERT_TRUE(app.services->state_db().tree().write_tree({}, 42));
  app.safe->open(vault::Key(), 5);
  // A second device of the same account watches the device list.
  auto other = api::device_login(disk->url(), {"alice@example.com", "alice-pass", {}, "other"});
  ASSERT_TRUE(other);
  auto watcher = api::ApiClient::create(disk->url(), other->token).value();
  ASSERT_EQ(api::list_devices(watcher)->size(), 2u);

  EXPECT_EQ(logout(app), CommandResult(Json(nullptr)));

  EXPECT_FALSE(app.safe->is_open());
  EXPECT_FALSE(app.services->current_client().signed_in());
  EXPECT_FALSE(passwords.secret());
  const auto devices = api::list_devices(watcher);
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0]["name"], "other");
  EXPECT_EQ(app.services->state_db().settings().get(store::kFolderKey), std::nullopt);
  EXPECT_EQ(app.services->state_db().settings().read_cursor(), 0);
  const auto status = app.shared->status();
  EXPECT_EQ(status.state, "login");
  EXPECT_EQ(status.folder, std::nullopt);
  EXPECT_EQ(events.payloads("backup").size(), 2u);  // sign-in and sign-out
}

TEST_F(SignInTest, LogoutCompletesWhenTheServiceFails) {
  ASSERT_TRUE(login(app, {disk->url(), "alice@example.com", "alice-pass", {}}, "pc"));
  disk->add_fault({.method = "GET", .path_glob = "/api/v1/devices", .status = 500});
  EXPECT_EQ(logout(app), CommandResult(Json(nullptr)));
  EXPECT_EQ(disk->request_count("DELETE /devices/{}"), 0);
  EXPECT_FALSE(passwords.secret());
  EXPECT_EQ(app.shared->status().state, "login");
}

TEST_F(SignInTest, ConfirmationFactorsAndCancel) {
  EXPECT_EQ(submit_factor(app, "x", "password", "p"), testing::rejected("Требуется вход"));
  EXPECT_EQ(cancel_confirmation(app, "x"), CommandResult(Json(nullptr)));
  EXPECT_EQ(disk->request_count("POST /confirmations/{}/cancel"), 0);

  ASSERT_TRUE(login(app, {disk->url(), "alice@example.com", "alice-pass", {}}, "pc"));
  app.engine_wake.drain();
  const auto file = disk->put_file(devdisk::Tree::personal(alice), {}, "a.txt", "a").value();
  const auto client = app.services->current_client().clone().value();
  const std::int64_t ids[] = {file.node_id};

  auto pending = api::request_delete(client, ids).value();
  ASSERT_EQ(pending["state"], "pending");
  auto wrong = submit_factor(app, pending["id"], "password", "wrong");
  ASSERT_FALSE(wrong);
  EXPECT_FALSE(wrong.error().text.empty());
  EXPECT_EQ(app.engine_wake.drain(), 0u);
  auto done = submit_factor(app, pending["id"], "password", "alice-pass");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["state"], "completed");
  EXPECT_EQ(app.engine_wake.drain(), 1u);

  const auto kept = disk->put_file(devdisk::Tree::personal(alice), {}, "b.txt", "b").value();
  const std::int64_t kept_ids[] = {kept.node_id};
  auto other = api::request_delete(client, kept_ids).value();
  EXPECT_EQ(cancel_confirmation(app, other["id"]), CommandResult(Json(nullptr)));
  EXPECT_EQ(disk->request_count("POST /confirmations/{}/cancel"), 1);
}

}  // namespace
}  // namespace ostrel::lib
