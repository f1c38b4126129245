// The network settings: `network_state` and `set_network`. The proxy choice is kept in state.db,
// its password in the desktop's password store, and both reach every HTTP client at once through
// the process's proxy switch. The speed limits are kept in state.db and reach every transfer in
// flight through the process's bandwidth budget.
#pragma once

#include <cstdint>
#include <optional>

#include "api/bandwidth.h"
#include "api/proxy.h"
#include "lib/command_dispatcher.h"
#include "lib/network_pause.h"
#include "platform/password_store.h"
#include "store/database.h"

namespace ostrel::lib {

// What set_network changes. `proxy_passwords` may be null: then a proxy is refused.
struct NetworkTargets {
  store::Database& state_db;
  api::ProxySwitch& proxy;
  platform::PasswordStore* proxy_passwords;
  api::BandwidthBudget& bandwidth;
  // Null: a pause part is refused.
  NetworkPause* pause = nullptr;
};

// The kept choice, the desktop's proxy when none is kept or it cannot be read.
api::ProxyChoice kept_proxy_choice(store::Database& state_db);

// {"proxy": {"mode", "kind", "host", "port", "user", "passwordSet"},
//  "limits": {"uploadKiB": n or null, "downloadKiB": n or null}}: never the password; with a
// pause, its "pause" and "conditions" beside them (see with_pause_state).
CommandResult network_state(const api::ProxySwitch& proxy, const api::BandwidthBudget& bandwidth,
                            const NetworkPause* pause = nullptr);

// Takes {"proxy": {...}} as network_state gives it, with "password" in place of "passwordSet": a
// text replaces the kept password ("" removes it), null or left out keeps it. The password is
// written before the settings, so a choice is never kept with a password that was lost.
// Takes {"limits": {...}} as network_state gives it: a whole number of KiB a second from 1 to
// 10,000,000 sets a limit, null lifts it, a key left out keeps it.
// Takes {"pause": {...}} as read_pause_settings reads it.
// Any part may be null (left alone); all are checked before any is changed.
CommandResult set_network(const NetworkTargets& targets, const Json& proxy_input,
                          const Json& limits_input, const Json& pause_input = nullptr);

// --- Speed limits ---

inline constexpr std::string_view kBadSpeedLimitText =
    "Ограничение скорости — целое число КиБ/с от 1 до 10000000 или пусто (без ограничения)";

// KiB a second each way; none: no limit.
struct SpeedLimits {
  std::optional<std::int64_t> upload_kib;
  std::optional<std::int64_t> download_kib;

  bool operator==(const SpeedLimits&) const = default;
};

// The kept limits; a value that cannot be read counts as no limit.
SpeedLimits kept_speed_limits(store::Database& state_db);
void apply_speed_limits(api::BandwidthBudget& bandwidth, const SpeedLimits& limits);
SpeedLimits speed_limits_in_force(const api::BandwidthBudget& bandwidth);
Json speed_limits_json(const SpeedLimits& limits);
// The limits `input` asks for, keys left out taken from `current`; kBadSpeedLimitText for
// anything but an object of whole numbers in range or nulls.
tl::expected<SpeedLimits, Rejection> speed_limits_from_json(const Json& input,
                                                            const SpeedLimits& current);

// --- The network's pause ---

// `input` ({"onMetered": bool, "onBattery": bool}, either left out) over `now`; "Неверные
// настройки паузы" for anything else.
tl::expected<PauseSettings, Rejection> read_pause_settings(const Json& input, PauseSettings now);

// Keeps `settings` in state.db, then lets the pause follow them.
CommandResult set_network_pause(store::Database& state_db, NetworkPause& pause,
                                const PauseSettings& settings);

// The whole of `network_state`: the proxy part with "pause" and "conditions" beside it.
Json with_pause_state(Json network, const NetworkPause& pause);

}  // namespace ostrel::lib
