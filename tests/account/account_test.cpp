/*
 * Tests sign-in and sign-out against a local devdisk server holding the accounts alice and bob.
 * Real state and company databases live in a temp folder, and fakes stand in for the password
 * store, the event sink and the trash. Each test calls sign_in or sign_out through parts(). It
 * then checks the stored settings and cursors, the shared status, the wake channels, the emitted
 * events, and what the server and a second device see.
 */
#include "account/account.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "api/session.h"
#include "platform/clock.h"
#include "services/services.h"
#include "store/settings_keys.h"
#include "support/fake_password_store.h"
#include "support/recording_sink.h"
#include "support/refusing_trash.h"
#include "support/temp_dir.h"
#include "support/two_accounts.h"
#include "vault/key.h"

namespace ostrel::account {
namespace {

// Real databases and a devdisk holding alice and bob; fakes behind the seams. Nobody is signed
// in at the start.
class AccountTest : public ::testing::Test {
 protected:
  // Services is built from both databases. The engine's shared state and the backup state take it
  // next, and then get their wake channels so each test can count the wakes a sign-in sends.
  void SetUp() override {
    auto accounts = ostrel::testing::start_two_accounts();
    disk = std::move(accounts.disk);
    alice = accounts.alice;

    auto state_db = store::StateDatabase::open((temp / "state.db").string());
    auto company_db = store::Database::open((temp / "company.db").string());
    // An ASSERT here stops the test before any TEST_F body runs.
    ASSERT_TRUE(state_db && company_db);
    services_ = std::make_shared<services::Services>(
        services::Deps{events, passwords, trash, clock}, *state_db, *company_db, std::nullopt);
    engine::StatusRecord status;
    // Starting in the login state lets tests check that a failure leaves the status at "login".
    status.state = engine::kStateLogin;
    shared = std::make_shared<engine::Shared>(services_, std::move(status));
    shared->set_wake_sender(engine_wake);
    backup_state = std::make_shared<backup::BackupState>(services_, (temp / "backup-tmp").string());
    backup_state->set_wake_sender(backup_wake);
  }

  Parts parts() { return {*shared, *backup_state, safe_state}; }

  Result<void> sign_in_as(const std::string& email, const std::string& password,
                          std::optional<std::string> totp = std::nullopt) {
    // Signs in to the local server as the device "pc", so the server's device list shows which
    // device was removed on sign-out.
    return sign_in(parts(), {disk->url(), email, password, std::move(totp)}, "pc", {});
  }

  store::StateDatabase& state_db() { return services_->state_db(); }
  store::Database& company_db() { return services_->company_db(); }
  bool signed_in() { return services_->current_client().signed_in(); }

  ostrel::testing::TempDir temp;
  ostrel::testing::RecordingSink events;
  ostrel::testing::FakePasswordStore passwords;
  ostrel::testing::RefusingTrash trash;
  platform::SystemClock clock;
  std::unique_ptr<devdisk::Server> disk;
  devdisk::Id alice = 0;
  std::shared_ptr<services::Services> services_;
  std::shared_ptr<engine::Shared> shared;
  std::shared_ptr<backup::BackupState> backup_state;
  // Built from `clock`, which is declared above it and therefore constructed first.
  safe::SafeState safe_state{clock};
  WakeChannel engine_wake;
  WakeChannel backup_wake;
};

// A wrong password stores no secret, saves no e-mail, installs no client and leaves the status at
// "login".
TEST_F(AccountTest, WrongPasswordChangesNothing) {
  auto result = sign_in_as("alice@example.com", "wrong");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Неверный e-mail или пароль");
  EXPECT_FALSE(passwords.secret());
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(shared->status().state, "login");
  EXPECT_EQ(state_db().settings().get(store::kEmailKey), std::nullopt);
}

TEST_F(AccountTest, AsksForTheCodeThenSignsIn) {
  ASSERT_TRUE(disk->set_totp_secret(alice, "JBFHX9CSUMMI2IFV"));
  // Both a missing code and a blank code get "need_totp", so white space alone does not count as a
  // code.
  for (std::optional<std::string> totp :
       {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    auto asked = sign_in_as("alice@example.com", "alice-pass", totp);
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error().text, "need_totp");
  }
  const std::string code = disk->current_totp(alice).value();
  // Spaces around the e-mail are accepted, and the e-mail is saved without them.
  auto done = sign_in_as(" alice@example.com ", "alice-pass", code);
  ASSERT_TRUE(done) << done.error().text;

  EXPECT_EQ(state_db().settings().get(store::kServerKey), disk->url());
  EXPECT_EQ(state_db().settings().get(store::kEmailKey), "alice@example.com");
  EXPECT_EQ(state_db().settings().get(store::kNameKey), "Алиса");
  ASSERT_TRUE(passwords.secret());
  const auto status = shared->status();
  EXPECT_EQ(status.state, "setup");
  EXPECT_EQ(status.server, disk->url());
  EXPECT_EQ(status.name, "Алиса");
  // Exactly one wake each for the engine and backup, and one status and one backup event.
  EXPECT_EQ(engine_wake.drain(), 1u);
  EXPECT_EQ(backup_wake.drain(), 1u);
  EXPECT_EQ(events.payloads("status").size(), 1u);
  EXPECT_EQ(events.payloads("backup").size(), 1u);

  // The installed client carries the new token.
  auto client = services_->current_client().clone();
  ASSERT_TRUE(client);
  auto devices = api::list_devices(*client);
  ASSERT_TRUE(devices);
  EXPECT_TRUE(api::current_device_id(*devices));
}

// Signing in again as alice keeps the folder and both cursors (42 and 7) and goes straight to
// "syncing". Signing in as bob resets the folder and both cursors to 0 and returns to "setup".
TEST_F(AccountTest, SameAccountKeepsTheFolderAnotherAccountResetsIt) {
  ASSERT_TRUE(sign_in_as("alice@example.com", "alice-pass"));
  const std::string folder = (temp / "sync").string();
  ASSERT_TRUE(state_db().settings().set(store::kFolderKey, folder));
  ASSERT_TRUE(state_db().tree().write_tree({}, 42));
  ASSERT_TRUE(company_db().tree().write_tree({}, 7));

  ASSERT_TRUE(sign_in_as("alice@example.com", "alice-pass"));
  EXPECT_EQ(state_db().settings().get(store::kFolderKey), folder);
  EXPECT_EQ(state_db().settings().read_cursor(), 42);
  EXPECT_EQ(company_db().settings().read_cursor(), 7);
  EXPECT_EQ(shared->status().state, "syncing");
  EXPECT_EQ(shared->status().folder, folder);

  ASSERT_TRUE(sign_in_as("bob@example.com", "bob-pass"));
  EXPECT_EQ(state_db().settings().get(store::kFolderKey), std::nullopt);
  EXPECT_EQ(state_db().settings().read_cursor(), 0);
  EXPECT_EQ(company_db().settings().read_cursor(), 0);
  const auto status = shared->status();
  EXPECT_EQ(status.state, "setup");
  EXPECT_EQ(status.email, "bob@example.com");
  EXPECT_EQ(status.folder, std::nullopt);
}

TEST_F(AccountTest, PasswordStoreFailuresLeaveEverythingAsItWas) {
  using platform::PasswordStoreError;
  // Each password-store error has its own text, and neither leaves anything saved or signed in.
  const std::pair<PasswordStoreError, std::string> cases[] = {
      {PasswordStoreError::unreachable("no bus"), "Системное хранилище паролей недоступно"},
      {PasswordStoreError::refused("locked"), "Не удалось сохранить вход: locked"},
  };
  for (const auto& [error, text] : cases) {
    passwords.fail_with(error);
    auto result = sign_in_as("alice@example.com", "alice-pass");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, text);
    EXPECT_EQ(state_db().settings().get(store::kEmailKey), std::nullopt);
    EXPECT_FALSE(signed_in());
    EXPECT_EQ(shared->status().state, "login");
  }
}

TEST_F(AccountTest, SignOutClosesTheSafeRemovesTheDeviceAndForgetsTheFolder) {
  ASSERT_TRUE(sign_in_as("alice@example.com", "alice-pass"));
  ASSERT_TRUE(state_db().settings().set(store::kFolderKey, (temp / "sync").string()));
  ASSERT_TRUE(state_db().tree().write_tree({}, 42));
  safe_state.open(vault::Key(), 5);
  // A second device of the same account watches the device list.
  auto other = api::device_login(disk->url(), {"alice@example.com", "alice-pass", {}, "other"});
  ASSERT_TRUE(other);
  auto watcher = api::ApiClient::create(disk->url(), other->token).value();
  ASSERT_EQ(api::list_devices(watcher)->size(), 2u);

  sign_out(parts());

  EXPECT_FALSE(safe_state.is_open());
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(passwords.secret());
  const auto devices = api::list_devices(watcher);
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0]["name"], "other");
  EXPECT_EQ(state_db().settings().get(store::kFolderKey), std::nullopt);
  EXPECT_EQ(state_db().settings().read_cursor(), 0);
  const auto status = shared->status();
  EXPECT_EQ(status.state, "login");
  EXPECT_EQ(status.folder, std::nullopt);
  EXPECT_EQ(events.payloads("backup").size(), 2u);  // sign-in and sign-out
}

TEST_F(AccountTest, SignOutCompletesWhenTheServiceFails) {
  ASSERT_TRUE(sign_in_as("alice@example.com", "alice-pass"));
  // With the device list failing with 500, sign-out never sends a DELETE, yet it still drops the
  // secret and returns to "login".
  disk->add_fault({.method = "GET", .path_glob = "/api/v1/devices", .status = 500});
  sign_out(parts());
  EXPECT_EQ(disk->request_count("DELETE /devices/{}"), 0);
  EXPECT_FALSE(passwords.secret());
  EXPECT_EQ(shared->status().state, "login");
}

}  // namespace
}  // namespace ostrel::account
