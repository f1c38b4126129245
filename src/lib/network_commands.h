// The network settings: `network_state` and `set_network`. The proxy choice is kept in state.db,
// its password in the desktop's password store, and both reach every HTTP client at once through
// the process's proxy switch.
#pragma once

#include "api/proxy.h"
#include "lib/command_dispatcher.h"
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

}  // namespace ostrel::lib
