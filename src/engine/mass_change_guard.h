// The mass-change guard: stops a pass when an unusual number of synced files changed on the
// computer at once, until the user confirms (allow_mass_change) or the changes are undone.
//
// Engine thread only; reads and sets the engine state's atomic flags.
#pragma once

#include <cstddef>
#include <string>

#include "engine/local_scan.h"
#include "engine/pass_context.h"
#include "engine/sync_error.h"

namespace ostrel::engine {

// More changed files than this stop the pass.
inline constexpr std::size_t kMassChangeLimit = 50;

// Synced files (entries of kind "file", not missing) that the listing still holds as files with
// a size or time other than their entry's. Deletions and files turned into folders do not count;
// no file is read.
std::size_t count_changed_files(const EntryTable& entries, const LocalListing& local);

// Lets the pass go on while at most kMassChangeLimit files changed or the user allowed mass
// changes. Otherwise sets the paused flag, shows the warning ("Изменено сразу {} файлов") in the
// status record, emits "status" and fails with Paused.
SyncResult<void> guard_mass_change(PassContext& pass, const EntryTable& entries,
                                   const LocalListing& local);

// The warning's texts.
std::string mass_change_message(std::size_t count);
inline constexpr const char* kMassChangeDetail =
    "Синхронизация приостановлена. Если это не вы, отключите компьютер от сети: прежние версии "
    "файлов сохранены на диске. Если изменения ваши, нажмите «Продолжить».";

}  // namespace ostrel::engine
