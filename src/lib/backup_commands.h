// The backup commands: `backup_state`, `backup_suggestions`, `backup_add`, `backup_remove`,
// `backup_run`, `backup_every`, `backup_allow` and `backup_open`.
//
// They run on the command thread beside the backup thread; each locks one part of the backup
// state or one database statement at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backup/backup_state.h"
#include "backup/sources.h"
#include "lib/command_dispatcher.h"
#include "platform/opener.h"
#include "services/services.h"

namespace ostrel::lib {

CommandResult backup_state(backup::BackupState& state);
// The user's standard folders and the infobases listed under `appdata` (may be null).
CommandResult backup_suggestions(const char* appdata);
CommandResult backup_add(backup::BackupState& state, const backup::AddRequest& request);
CommandResult backup_remove(backup::BackupState& state, std::int64_t id);
CommandResult backup_run(backup::BackupState& state, std::optional<std::int64_t> id);
CommandResult backup_every(backup::BackupState& state, std::int64_t id, std::int64_t hours);
CommandResult backup_allow(backup::BackupState& state, std::int64_t id);
// The copy on the disk in the browser ("files/{remote_id}", or "files" before the first copy),
// or the local folder in the file manager. "Папка не найдена" for an unknown id.
CommandResult backup_open(const services::Services& services, platform::Opener& opener,
                          std::int64_t id, bool remote);

}  // namespace ostrel::lib
