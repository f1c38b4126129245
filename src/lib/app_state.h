// The state objects that commands and worker threads share for the life of the process,
// and how start-up builds them.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "api/http_client.h"
#include "backup/backup_state.h"
#include "backup/backup_thread.h"
#include "base/result.h"
#include "base/wake_channel.h"
#include "engine/shared.h"
#include "engine/status.h"
#include "engine/sync_loop.h"
#include "lib/network_pause.h"
#include "safe/safe_state.h"
#include "services/services.h"
#include "updates/update_state.h"
#include "updates/update_thread.h"

namespace ostrel::lib {

// Used while no `server` setting is stored.
inline constexpr const char* kDefaultServer = "https://disk.ostrel.ru";

struct AppState {
  // What sync, backup, the Safe and updates share: the databases, the client, the outside.
  std::shared_ptr<services::Services> services;
  // The engine's own state, over the same services.
  std::shared_ptr<engine::Shared> shared;
  std::shared_ptr<backup::BackupState> backup;
  std::shared_ptr<updates::UpdateState> updates;
  std::shared_ptr<safe::SafeState> safe;
  // The receiving ends of the engine's and the backup thread's wake channels, for
  // the worker threads (the engine's also feeds the folder watcher).
  WakeChannel engine_wake;
  WakeChannel backup_wake;
  // Set by start_engine; the last owner to go closes engine_wake and waits for the thread.
  std::shared_ptr<engine::EngineThread> engine_thread;
  // Set by start_engine; the last owner to go closes backup_wake and waits for the thread.
  std::shared_ptr<backup::BackupThread> backup_thread;
  // Set by start_engine; the last owner to go stops the thread and waits for it.
  std::shared_ptr<updates::UpdateThread> update_thread;
  // Every HTTP client of the process is built with these settings; their cancel flag is
  // `transfers_cancelled`, which cancel_transfers sets.
  api::HttpSettings http;
  std::shared_ptr<std::atomic<bool>> transfers_cancelled;
  // The proxy of every HTTP client (also in `http`); set_network switches it.
  std::shared_ptr<api::ProxySwitch> proxy;
  // Where the proxy's password is kept; null when start_up was given none.
  platform::PasswordStore* proxy_passwords = nullptr;
  // The speed limits every transfer shares (also in `http`); set_network changes them.
  std::shared_ptr<api::BandwidthBudget> bandwidth;
  // The network's pause over `shared` and `backup`, with the kept settings; the host feeds it the
  // desktop's conditions.
  std::shared_ptr<NetworkPause> network_pause;
};

// The status record at start: "login" without a token, else "setup" without a
// folder, else "syncing"; empty texts, no pending items, no company.
engine::StatusRecord initial_status(bool has_token, std::string server,
                                    std::optional<std::string> folder,
                                    std::optional<std::string> email,
                                    std::optional<std::string> name);

// Creates the data folder `path` with its missing parents and closes it to everyone else (0700);
// a folder of another user is refused with a text that says so.
Result<void> make_data_dir_private(const std::string& path);

// Makes the data folder `path` the user's alone: created with its missing parents, 0700, and
// everything an earlier release left in it closed to everyone else (walked once, no link
// followed). The failure carries the system's text.
Result<void> prepare_data_dir(const std::string& path);

// Start-up in `data_dir` (prepared by prepare_data_dir): opens both databases, reads the
// settings and the device token (an unreachable store counts as no token), builds
// the status record, the services and the state objects (the update state with the
// program's update facility, which keeps a package being installed in "update" in the data
// directory), and removes the scratch folder.
// The proxy choice comes from state.db and its password from `proxy_passwords` (an unreachable
// store counts as no password); the speed limits come from state.db.
// Fails when the folder or a database cannot be made or opened. Call once, from
// the thread that then serves commands.
Result<AppState> start_up(const std::string& data_dir, services::Deps deps,
                          platform::PasswordStore* proxy_passwords = nullptr);

// Breaks off every transfer in flight and lets no new request start, for quitting: the
// engine's pass ends as a lost connection and the next start repeats it. Any thread.
void cancel_transfers(const AppState& app);

// Starts the engine thread on `app.engine_wake` (also the folder watcher's sender) and
// `app.shared`, the backup thread on `app.backup_wake` and `app.backup`, and the update thread
// on `app.updates` and `app.shared`, once each, after start_up. Keep `app` (or a copy) for the
// life of the process.
void start_engine(AppState& app, engine::LoopTimings timings = {},
                  std::chrono::milliseconds backup_wait = backup::kBackupWait,
                  updates::UpdateTimings update_timings = {});

}  // namespace ostrel::lib
