// The network's pause: the two settings (pause on a metered connection, on by default; pause on
// battery, off by default), the conditions the desktop reports, and what follows from both for
// the engine and the backup thread.
//
// The network's pause is a cause of its own: it never sets or clears the user's pause (nor the
// mass-change guard's), and while the user's pause is in force the status keeps showing it.
#pragma once

#include <memory>
#include <mutex>

#include "backup/backup_state.h"
#include "base/json.h"
#include "base/result.h"
#include "engine/shared.h"
#include "engine/status.h"
#include "platform/network_conditions.h"
#include "store/database.h"

namespace ostrel::lib {

struct PauseSettings {
  bool on_metered = true;
  bool on_battery = false;
  bool operator==(const PauseSettings&) const = default;
};

// What holds sync back: a metered connection before the battery, each only when its setting
// asks for it.
engine::NetworkHold network_hold(const PauseSettings& settings,
                                 const platform::NetworkConditions& conditions);

// The kept settings; a setting that is absent or cannot be read has its default.
PauseSettings kept_pause_settings(store::Database& state_db);
// Keeps both; the database's text on failure.
Result<void> keep_pause_settings(store::Database& state_db, const PauseSettings& settings);

// Safe from any thread: each change is applied whole under one lock (the status and the flags
// take their own locks inside it, briefly).
class NetworkPause {
 public:
  NetworkPause(std::shared_ptr<engine::Shared> shared, std::shared_ptr<backup::BackupState> backup,
               PauseSettings settings);
  NetworkPause(const NetworkPause&) = delete;
  NetworkPause& operator=(const NetworkPause&) = delete;

  // From the desktop's watch.
  void set_conditions(platform::NetworkConditions conditions);
  // From set_network, once kept.
  void set_settings(PauseSettings settings);

  PauseSettings settings() const;
  platform::NetworkConditions conditions() const;

  // {"pause": {"onMetered", "onBattery"}, "conditions": {"metered", "onBattery"}}.
  Json to_json() const;

 private:
  // Holds or releases sync and backups as the settings and conditions now say. A hold that begins
  // shows in the status unless a pause of the user's (or the guard's warning) is there; one that
  // ends gives "syncing" back and wakes both threads.
  void apply();

  const std::shared_ptr<engine::Shared> shared_;
  const std::shared_ptr<backup::BackupState> backup_;
  mutable std::mutex mutex_;
  PauseSettings settings_;                  // guarded by mutex_
  platform::NetworkConditions conditions_;  // guarded by mutex_
};

}  // namespace ostrel::lib
