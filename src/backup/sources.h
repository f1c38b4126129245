// Changing the list of backup sources: adding (with its checks), removing, schedules, and
// the requests to copy now or to let a mass change through.
//
// Called on the command thread while the backup thread runs; each step locks one part of the
// backup state or one database statement. Errors carry the text the user sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backup/backup_state.h"
#include "base/result.h"

namespace ostrel::backup {

struct AddRequest {
  std::string path;
  std::string kind;                 // "folder" or "1c"
  std::optional<std::string> name;  // absent: the folder's own name
};

// Checks the request, in order: the kind ("Неизвестный вид копии"), that the trimmed path
// resolves ("Папка не найдена") to a folder ("Это не папка") that is not a file system root
// ("Выберите папку, а не весь диск") nor inside the sync folder ("Эта папка внутри папки
// синхронизации и уже есть на диске"), and that it neither holds nor lies in a source
// ("Пересекается с папкой «{}», она уже копируется"). Then adds it under a cleaned name unique
// regardless of case, asks for its first copy and emits "backup". Returns the new id.
Result<std::int64_t> add_source(BackupState& state, const AddRequest& request);

// Forgets the source and its file list (its copies stay on the disk); a copy of it under way
// stops before its next file and records nothing more. Emits "backup".
Result<void> remove_source(BackupState& state, std::int64_t id);

// "Такого расписания нет" unless `hours` is 1, 4 or 24; else stores it and emits "backup".
Result<void> set_schedule(BackupState& state, std::int64_t id, std::int64_t hours);

// Asks for a copy of `id`, or of every source when absent, and wakes the backup thread.
void request_run(BackupState& state, std::optional<std::int64_t> id);

// Lets the next run of `id` past the mass-change guard and asks for it.
void allow_mass_change(BackupState& state, std::int64_t id);

}  // namespace ostrel::backup
