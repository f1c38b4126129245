// The desktop settings. Starting with the session: `autostart_state` and `set_autostart`, and
// the rule that the first sign-in turns it on. The user's choice is kept in the "autostart" setting, so a
// later sign-in never turns back on what the user turned off.
#pragma once

#include "lib/command_dispatcher.h"
#include "platform/autostart.h"
#include "store/database.h"

namespace ostrel::lib {

// {"enabled": bool}: whether the desktop will start the program at login.
CommandResult autostart_state(const platform::AutostartEntry& entry);

// Writes or removes the entry and keeps the choice; the new record, or the failure's text
// (with the choice kept only when the entry followed it).
CommandResult set_autostart(store::Database& state_db, const platform::AutostartEntry& entry,
                            bool enabled);

// After a successful sign-in: turns the entry on unless a choice was kept before. A failure
// only goes to standard error: it must not undo the sign-in.
void autostart_after_sign_in(store::Database& state_db, const platform::AutostartEntry& entry);

// Desktop notifications, on unless the user turned them off: {"enabled": bool}.
CommandResult notifications_state(store::Database& state_db);
CommandResult set_notifications(store::Database& state_db, bool enabled);
// Whether they are on; a setting that cannot be read counts as on.
bool notifications_enabled(store::Database& state_db);

}  // namespace ostrel::lib
