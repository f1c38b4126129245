/*
 * Turns the two kept switches and the conditions the desktop reports into one NetworkHold, and
 * passes it to the engine and the backup thread. kept_pause_settings and keep_pause_settings store
 * each switch as the text "on" or "off". NetworkPause holds the live settings and conditions under
 * its mutex. Each setter recomputes the hold through apply while it still holds that lock, so the
 * hold always follows the last pair written.
 */
#include "lib/network_pause.h"

#include "store/settings_keys.h"

namespace ostrel::lib {
namespace {

bool kept_switch(store::Database& state_db, const char* key, bool absent) {
  const auto kept = state_db.settings().get(key);
  // An absent entry or a failed read falls back to `absent`. Any stored text other than "on" reads
  // as off.
  if (!kept || !*kept) return absent;
  return **kept == "on";
}

}  // namespace

engine::NetworkHold network_hold(const PauseSettings& settings,
                                 const platform::NetworkConditions& conditions) {
  // Metered is tested first. With both settings on, on a metered connection and on battery, the
  // hold is metered.
  if (settings.on_metered && conditions.metered) return engine::NetworkHold::metered;
  if (settings.on_battery && conditions.on_battery) return engine::NetworkHold::battery;
  return engine::NetworkHold::none;
}

PauseSettings kept_pause_settings(store::Database& state_db) {
  const PauseSettings defaults;
  return PauseSettings{
      .on_metered = kept_switch(state_db, store::kPauseOnMeteredKey, defaults.on_metered),
      .on_battery = kept_switch(state_db, store::kPauseOnBatteryKey, defaults.on_battery)};
}

Result<void> keep_pause_settings(store::Database& state_db, const PauseSettings& settings) {
  TRY(state_db.settings().set(store::kPauseOnMeteredKey, settings.on_metered ? "on" : "off"));
  return state_db.settings().set(store::kPauseOnBatteryKey, settings.on_battery ? "on" : "off");
}

NetworkPause::NetworkPause(std::shared_ptr<engine::Shared> shared,
                           std::shared_ptr<backup::BackupState> backup, PauseSettings settings)
    : shared_(std::move(shared)), backup_(std::move(backup)), settings_(settings) {}

void NetworkPause::set_conditions(platform::NetworkConditions conditions) {
  std::lock_guard lock(mutex_);
  conditions_ = conditions;
  apply();
}

void NetworkPause::set_settings(PauseSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  apply();
}

PauseSettings NetworkPause::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

platform::NetworkConditions NetworkPause::conditions() const {
  std::lock_guard lock(mutex_);
  return conditions_;
}

Json NetworkPause::to_json() const {
  std::lock_guard lock(mutex_);
  return Json{
      {"pause", {{"onMetered", settings_.on_metered}, {"onBattery", settings_.on_battery}}},
      {"conditions", {{"metered", conditions_.metered}, {"onBattery", conditions_.on_battery}}}};
}

void NetworkPause::apply() {
  const engine::NetworkHold hold = network_hold(settings_, conditions_);
  // The backup state is told on every call, even when the hold has not changed.
  if (backup_) backup_->set_held(hold != engine::NetworkHold::none);
  // The status update and the wake happen only when exchange shows the hold actually changed.
  if (shared_->network_hold.exchange(hold) == hold) return;
  shared_->update_status([&](engine::StatusRecord& status) {
    // During login or setup the status belongs to those screens, but the new hold is still
    // recorded in network_hold.
    if (status.state == engine::kStateLogin || status.state == engine::kStateSetup) return;
    // The user's pause, or the guard's warning, stays in view: the network lifts neither.
    if (shared_->paused.load()) return;
    if (hold != engine::NetworkHold::none) {
      status.show_pause(false, hold);
    } else if (status.shows_hold()) {
      status.set_syncing();
      status.detail.clear();
    }
  });
  // Reached for every change of hold, whether it begins or ends.
  shared_->wake();
}

}  // namespace ostrel::lib
