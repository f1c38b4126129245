/*
 * Thin command wrappers over the backup module. Each forwards its arguments to one backup function
 * and turns the outcome into a CommandResult: JSON null on success, or the error's text as the
 * rejection. backup_open alone reads the source record from the state database, to choose between
 * the web page of its remote copy and the local folder.
 */
#include "lib/backup_commands.h"

#include <optional>

#include <fmt/format.h>

#include "backup/suggestions.h"
#include "lib/folder_commands.h"

namespace ostrel::lib {
namespace {

// Shared by the commands whose backup call yields no value: success becomes JSON null, and failure
// its text.
CommandResult done(const Result<void>& result) {
  if (!result) return tl::unexpected(result.error().text);
  return Json(nullptr);
}

}  // namespace

CommandResult backup_state(backup::BackupState& state) { return state.record(); }

CommandResult backup_suggestions(const char* appdata) {
  return backup::suggestions_record(backup::standard_folders(), backup::listed_bases(appdata));
}

CommandResult backup_add(backup::BackupState& state, const backup::AddRequest& request) {
  auto added = backup::add_source(state, request);
  if (!added) return tl::unexpected(added.error().text);
  return Json(nullptr);
}

CommandResult backup_remove(backup::BackupState& state, std::int64_t id) {
  return done(backup::remove_source(state, id));
}

CommandResult backup_run(backup::BackupState& state, std::optional<std::int64_t> id) {
  // request_run gives back nothing here, so this command always answers null.
  backup::request_run(state, id);
  return Json(nullptr);
}

CommandResult backup_every(backup::BackupState& state, std::int64_t id, std::int64_t hours) {
  return done(backup::set_schedule(state, id, hours));
}

CommandResult backup_allow(backup::BackupState& state, std::int64_t id) {
  backup::allow_mass_change(state, id);
  return Json(nullptr);
}

CommandResult backup_open(const services::Services& services, platform::Opener& opener,
                          std::int64_t id, bool remote) {
  // A failed lookup and an unknown id are told apart: the first is rejected with the database's
  // text, the second with the fixed message below.
  auto found = services.state_db().backup().find_source(id);
  if (!found) return tl::unexpected(found.error().text);
  const std::optional<store::BackupSource>& source = *found;
  if (!source) return tl::unexpected(std::string("Папка не найдена"));
  if (remote) {
    return open_web(services, opener,
                    source->remote_id ? fmt::format("files/{}", *source->remote_id) : "files");
  }
  return done(opener.open_path(source->path));
}

}  // namespace ostrel::lib
