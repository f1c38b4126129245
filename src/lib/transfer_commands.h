// How many transfers the sync may keep in flight together: `transfers_state` and
// `set_transfers`, kept in the "transfers" setting that the engine reads at each pass start.
#pragma once

#include <cstdint>

#include "lib/command_dispatcher.h"
#include "store/database.h"

namespace ostrel::lib {

// {"count": n}; the default when the user never chose.
CommandResult transfers_state(store::Database& state_db);
// Keeps a count of 1 to 16 and answers the new record; anything else is refused and nothing kept.
CommandResult set_transfers(store::Database& state_db, std::int64_t count);

}  // namespace ostrel::lib
