#include "lib/sign_in.h"

#include <gtest/gtest.h>

#include "api/session.h"
#include "app_fixture.h"
#include "lib/command_table.h"
#include "lib/folder_commands.h"
#include "store/settings_keys.h"

namespace ostrel::lib {
namespace {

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

// The wrappers hand the cleaned address to the account module and answer as commands: null, or
// the module's text. An address that differs only in trailing "/" names the same account.
TEST_F(SignInTest, LoginAndLogoutAnswerAsCommands) {
  EXPECT_EQ(login(app, {disk->url(), "alice@example.com", "wrong", {}}, "pc"),
            testing::rejected("Неверный e-mail или пароль"));
  EXPECT_EQ(login(app, {disk->url() + "//", "alice@example.com", "alice-pass", {}}, "pc"),
            CommandResult(Json(nullptr)));
  EXPECT_EQ(app.services->state_db().settings().get(store::kServerKey), disk->url());
  const std::string folder = (temp / "sync").string();
  ASSERT_TRUE(set_folder(*app.shared, folder));
  ASSERT_TRUE(app.services->state_db().tree().write_tree({}, 42));

  ASSERT_TRUE(login(app, {disk->url() + "/", "alice@example.com", "alice-pass", {}}, "pc"));
  EXPECT_EQ(app.services->state_db().settings().get(store::kFolderKey), folder);
  EXPECT_EQ(app.services->state_db().settings().read_cursor(), 42);

  EXPECT_EQ(logout(app), CommandResult(Json(nullptr)));
  EXPECT_FALSE(passwords.secret());
  EXPECT_EQ(app.shared->status().state, "login");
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
