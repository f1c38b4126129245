// The update commands `update_state` and `install_update`, and the quiet moment at which the
// update thread installs a downloaded update by itself.
//
// `update_state` runs on the serial command thread; `install_update` on the worker pool, since
// the installation may wait minutes for the user's administrator password.
#pragma once

#include <span>
#include <string_view>

#include "engine/shared.h"
#include "lib/command_dispatcher.h"
#include "store/rows.h"
#include "updates/update_state.h"

namespace ostrel::lib {

CommandResult update_state(const updates::UpdateState& state);
// Installs the downloaded update whatever the engine and the backups are doing; on success
// the reply is null and the host stops the program in order and restarts it.
CommandResult install_update(updates::UpdateState& state);

// The sync engine's states in which nothing is being changed.
bool engine_is_quiet(std::string_view state);
bool no_backup_running(std::span<const store::BackupSource> sources);
// Both, read in that order (the sources only when the engine is quiet); sources that cannot be
// listed count as busy.
bool quiet_for_update(engine::Shared& shared);

}  // namespace ostrel::lib
