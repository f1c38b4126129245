// The network settings: `network_state` and `set_network`. The proxy choice is kept in state.db,
// its password in the desktop's password store, and both reach every HTTP client at once through
// the process's proxy switch.
#pragma once

#include "api/proxy.h"
#include "lib/command_dispatcher.h"
#include "lib/network_pause.h"
#include "platform/password_store.h"
#include "store/database.h"

namespace ostrel::lib {

// The kept choice, the desktop's proxy when none is kept or it cannot be read.
api::ProxyChoice kept_proxy_choice(store::Database& state_db);

// {"proxy": {"mode", "kind", "host", "port", "user", "passwordSet"}}: never the password.
CommandResult network_state(const api::ProxySwitch& proxy);

// Takes {"proxy": {...}} as network_state gives it, with "password" in place of "passwordSet": a
// text replaces the kept password ("" removes it), null or left out keeps it. The password is
// written before the settings, so a choice is never kept with a password that was lost.
CommandResult set_network(store::Database& state_db, api::ProxySwitch& proxy,
                          platform::PasswordStore& proxy_passwords, const Json& proxy_input);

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
