/*
 * Builds the application's state at start: the private data folder, the state and company
 * databases, HTTP settings carrying a proxy, a bandwidth budget and a cancel flag, the first
 * status, and the backup, network-pause, update and safe states. start_up starts no threads.
 * start_engine must be called afterwards to create the engine, backup and update threads from the
 * states that start_up made. cancel_transfers raises the flag that start_up put into the HTTP
 * settings.
 */
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/private_files.h"
#include "base/program_version.h"
#include "base/system_text.h"
#include "lib/app_state.h"
#include "lib/network_commands.h"
#include "lib/update_commands.h"
#include "store/settings_keys.h"
#include "updates/program_facility.h"

namespace ostrel::lib {

engine::StatusRecord initial_status(bool has_token, std::string server,
                                    std::optional<std::string> folder,
                                    std::optional<std::string> email,
                                    std::optional<std::string> name) {
  engine::StatusRecord status;
  // The state follows the first missing piece. No token gives login even when a folder is saved; a
  // token without a folder gives setup.
  if (!has_token) {
    status.state = engine::kStateLogin;
  } else if (!folder) {
    status.state = engine::kStateSetup;
  } else {
    status.state = engine::kStateSyncing;
  }
  status.folder = std::move(folder);
  status.email = std::move(email);
  status.name = std::move(name);
  status.server = std::move(server);
  return status;
}

Result<void> make_data_dir_private(const std::string& path) {
  // EPERM gets its own message; any other error code is turned into its system text.
  if (auto made = make_private_folder(path); !made) {
    // Typically left by a start with `sudo`: the user must take it back, we must not use it.
    if (made.error() == EPERM)
      return fail(fmt::format("{}: папка принадлежит другому пользователю", path));
    return fail(fmt::format("{}: {}", path, system_text(made.error())));
  }
  return {};
}

Result<void> prepare_data_dir(const std::string& path) {
  TRY(make_data_dir_private(path));
  narrow_below(path);
  return {};
}

Result<AppState> start_up(const std::string& data_dir, services::Deps deps,
                          platform::PasswordStore* proxy_passwords) {
  TRY(prepare_data_dir(data_dir));
  auto state_db = TRY(store::StateDatabase::open(data_dir + "/state.db"));

  // One flag is held both by the HTTP settings and by AppState, so cancel_transfers can raise it
  // through the application state alone.
  auto transfers_cancelled = std::make_shared<std::atomic<bool>>(false);
  api::HttpSettings http;
  http.cancel = transfers_cancelled;
  api::ProxyChoice proxy_choice = kept_proxy_choice(*state_db);
  if (proxy_passwords != nullptr) {
    // A failed read and an absent password both become an empty password.
    proxy_choice.password = proxy_passwords->read().value_or(std::nullopt).value_or("");
  }
  http.proxy = std::make_shared<api::ProxySwitch>(std::move(proxy_choice));
  http.bandwidth = std::make_shared<api::BandwidthBudget>();
  apply_speed_limits(*http.bandwidth, kept_speed_limits(*state_db));

  // The client needs the saved server, so settings are read first; kDefaultServer is used when
  // none is kept.
  std::string server = TRY(state_db->settings().get(store::kServerKey)).value_or(kDefaultServer);
  // An unreachable or refusing store means nobody is signed in.
  std::optional<std::string> token = deps.passwords.read().value_or(std::nullopt);
  std::optional<api::ApiClient> client;
  // Without a token no client is made; a client that cannot be created fails the whole start.
  if (token) client = TRY(api::ApiClient::create(server, *token, http));
  engine::StatusRecord status =
      initial_status(token.has_value(), server, TRY(state_db->settings().get(store::kFolderKey)),
                     TRY(state_db->settings().get(store::kEmailKey)),
                     TRY(state_db->settings().get(store::kNameKey)));

  auto company_db = TRY(store::Database::open(data_dir + "/company.db"));

  AppState app;
  app.http = std::move(http);
  app.transfers_cancelled = std::move(transfers_cancelled);
  // proxy and bandwidth point to the same shared objects as the HTTP settings, so changes made
  // through the application state reach those settings too.
  app.proxy = app.http.proxy;
  app.bandwidth = app.http.bandwidth;
  app.proxy_passwords = proxy_passwords;
  app.services = std::make_shared<services::Services>(deps, std::move(state_db),
                                                      std::move(company_db), std::move(client));
  app.shared = std::make_shared<engine::Shared>(app.services, std::move(status));
  app.shared->set_wake_sender(app.engine_wake);
  // The engine thread starts with start_engine, once the host is ready for its events.

  const std::string scratch = data_dir + "/backup-tmp";
  // Whatever is left in the scratch folder is removed before the backup state gets it; a failure
  // to remove it is ignored.
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);

  app.backup = std::make_shared<backup::BackupState>(app.services, scratch);
  app.backup->set_wake_sender(app.backup_wake);
  app.network_pause = std::make_shared<NetworkPause>(app.shared, app.backup,
                                                     kept_pause_settings(app.services->state_db()));
  // The backup thread starts with start_engine, with app.backup_wake and app.backup.

  app.updates = std::make_shared<updates::UpdateState>(
      deps.events, std::string(program_version()),
      TRY(updates::program_update_facility(data_dir + "/update", app.http)));
  app.safe = std::make_shared<safe::SafeState>(deps.clock);
  // The update thread starts with start_engine, with app.updates and app.shared.
  return app;
}

void cancel_transfers(const AppState& app) {
  if (app.transfers_cancelled) app.transfers_cancelled->store(true);
}

void start_engine(AppState& app, engine::LoopTimings timings, std::chrono::milliseconds backup_wait,
                  updates::UpdateTimings update_timings) {
  // Each thread is created only when it is missing, so a second call creates just the missing
  // ones.
  if (!app.engine_thread) {
    app.engine_thread =
        std::make_shared<engine::EngineThread>(app.shared, app.engine_wake, timings);
  }
  if (!app.backup_thread) {
    app.backup_thread =
        std::make_shared<backup::BackupThread>(app.backup, app.backup_wake, backup_wait);
  }
  if (!app.update_thread) {
    // The update thread gets a check bound to its own shared pointer to the engine state, which
    // asks quiet_for_update each time.
    app.update_thread = std::make_shared<updates::UpdateThread>(
        app.updates, [shared = app.shared] { return quiet_for_update(*shared); }, update_timings);
  }
}

}  // namespace ostrel::lib
