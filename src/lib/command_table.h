// The command table: every command's name, arguments, thread and handler.
#pragma once

#include <string>

#include "lib/app_state.h"
#include "lib/command_dispatcher.h"
#include "lib/window_door.h"
#include "platform/autostart.h"
#include "platform/opener.h"

namespace ostrel::lib {

// Registers the commands built so far. `opener`, `autostart` and `window` (null without a window)
// must outlive the dispatcher.
void register_commands(CommandDispatcher& dispatcher, const AppState& app, platform::Opener& opener,
                       const platform::AutostartEntry& autostart, WindowDoor* window = nullptr);

// Every command of the table with its arguments, a line each, for `ostrel ctl --help`.
std::string command_help();

}  // namespace ostrel::lib
