/*
 * Turns the update state and its installation into command replies, and decides when the sync
 * engine and the backups are quiet enough to install an update.
 */
#include "lib/update_commands.h"

#include <algorithm>

#include "updates/procedures.h"

namespace ostrel::lib {

CommandResult update_state(const updates::UpdateState& state) { return state.record().to_json(); }

CommandResult install_update(updates::UpdateState& state) {
  auto installed = updates::install_pending(state);
  if (!installed) return tl::unexpected(installed.error().text);
  return Json(nullptr);
}

bool engine_is_quiet(std::string_view state) {
  // Any state not in this list, including an unknown one, counts as busy.
  for (const char* quiet : {engine::kStateIdle, engine::kStateSetup, engine::kStateLogin,
                            engine::kStatePaused, engine::kStateOffline}) {
    if (state == quiet) return true;
  }
  return false;
}

bool no_backup_running(std::span<const store::BackupSource> sources) {
  return std::none_of(sources.begin(), sources.end(), [](const store::BackupSource& source) {
    return source.state == store::SourceState::running;
  });
}

bool quiet_for_update(engine::Shared& shared) {
  if (!engine_is_quiet(shared.status().state)) return false;
  const auto sources = shared.services()->state_db().backup().list_sources();
  // The sources are listed only after the engine proves quiet; a failed listing gives false.
  return sources && no_backup_running(*sources);
}

}  // namespace ostrel::lib
