// The Safe's commands on the command surface: safe_lock on the command thread, the
// others on the worker pool, since they block on the disk and on local files.
#pragma once

#include "lib/app_state.h"
#include "lib/command_dispatcher.h"

namespace ostrel::lib {

void register_safe_commands(CommandDispatcher& dispatcher, const AppState& app);

}  // namespace ostrel::lib
