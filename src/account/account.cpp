#include "account/account.h"

#include <utility>

#include <fmt/format.h>

#include "api/session.h"
#include "store/settings_keys.h"

namespace ostrel::account {
namespace {

std::string store_error_text(const platform::PasswordStoreError& error) {
  if (error.kind == platform::PasswordStoreError::Kind::Unreachable) {
    return "Системное хранилище паролей недоступно";
  }
  return fmt::format("Не удалось сохранить вход: {}", error.text);
}

// Forgets the old account's sync state when the account or server changed, then stores the new
// account's settings.
Result<void> adopt_account(services::Services& services, const std::string& server,
                           const api::Account& user) {
  store::Database& db = services.state_db();
  // A read that fails stops the sign-in rather than wiping the sync state.
  const auto stored_email = TRY(db.settings().get(store::kEmailKey));
  const auto stored_server = TRY(db.settings().get(store::kServerKey));
  if (!(stored_email && stored_server && *stored_email == user.email && *stored_server == server)) {
    TRY(db.reset_sync());
    TRY(services.company_db().reset_sync());
    TRY(db.settings().delete_folder());
  }
  TRY(db.settings().set(store::kServerKey, server));
  TRY(db.settings().set(store::kEmailKey, user.email));
  TRY(db.settings().set(store::kNameKey, user.name));
  return {};
}

}  // namespace

Result<void> sign_in(const Parts& parts, const LoginInput& input, const std::string& device_name,
                     const api::HttpSettings& settings) {
  engine::Shared& shared = parts.engine;
  services::Services& services = *shared.services();
  api::LoginRequest request{input.email, input.password, input.totp, device_name};
  auto result = api::device_login(input.server, request, settings);
  if (!result) return fail(result.error().ui_text());

  if (auto stored = services.deps().passwords.write(result->token); !stored) {
    return fail(store_error_text(stored.error()));
  }
  if (auto adopted = adopt_account(services, input.server, result->user); !adopted) {
    // The new token must not outlive settings that still name another account.
    (void)services.deps().passwords.remove();
    return tl::unexpected(adopted.error());
  }
  auto client = api::ApiClient::create(input.server, result->token, settings);
  if (!client) {
    (void)services.deps().passwords.remove();
    return tl::unexpected(client.error());
  }
  services.current_client().set(std::move(*client));

  // Shown only: a read that fails shows the folder choice again.
  const auto folder = services.state_db().settings().get(store::kFolderKey).value_or(std::nullopt);
  shared.update_status([&](engine::StatusRecord& status) {
    status.state = folder ? engine::kStateSyncing : engine::kStateSetup;
    status.message.clear();
    status.server = input.server;
    status.email = result->user.email;
    status.name = result->user.name;
    status.folder = folder;
  });
  shared.wake();
  parts.backup.wake();
  parts.backup.publish();
  return {};
}

void sign_out(const Parts& parts) {
  engine::Shared& shared = parts.engine;
  services::Services& services = *shared.services();
  parts.safe.close();
  services.current_client().with_lock([](std::optional<api::ApiClient>& held) {
    std::optional<api::ApiClient> client = std::exchange(held, std::nullopt);
    if (!client) return;
    // Every failure here is ignored: signing out must work offline too.
    auto devices = api::list_devices(*client);
    if (!devices) return;
    if (auto id = api::current_device_id(*devices)) (void)api::remove_device(*client, *id);
  });
  (void)services.deps().passwords.remove();
  // A cycle still running on the old account would write into the emptied state.
  shared.with_cycles_stopped([&] {
    (void)services.state_db().reset_sync();
    (void)services.state_db().settings().delete_folder();
    (void)services.company_db().reset_sync();
  });
  shared.update_status([](engine::StatusRecord& status) {
    status.state = engine::kStateLogin;
    status.message.clear();
    status.detail.clear();
    status.folder.reset();
    status.pending.clear();
    status.company.reset();
  });
  parts.backup.publish();
}

}  // namespace ostrel::account
