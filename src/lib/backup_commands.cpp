#include "lib/backup_commands.h"

#include <optional>

#include <fmt/format.h>

#include "backup/suggestions.h"
#include "lib/folder_commands.h"

namespace ostrel::lib {
namespace {

CommandResult done(const Result<void>& result) {
  if (!result) return tl::unexpected(result.error().text);
  return Json(nullptr);
}

}  // namespace

CommandResult backup_state(const AppState& app) { return app.backup->record(); }

CommandResult backup_suggestions(const char* appdata) {
  return backup::suggestions_record(backup::standard_folders(), backup::listed_bases(appdata));
}

CommandResult backup_add(const AppState& app, const backup::AddRequest& request) {
  auto added = backup::add_source(*app.backup, request);
  if (!added) return tl::unexpected(added.error().text);
  return Json(nullptr);
}

CommandResult backup_remove(const AppState& app, std::int64_t id) {
  return done(backup::remove_source(*app.backup, id));
}

CommandResult backup_run(const AppState& app, std::optional<std::int64_t> id) {
  backup::request_run(*app.backup, id);
  return Json(nullptr);
}

CommandResult backup_every(const AppState& app, std::int64_t id, std::int64_t hours) {
  return done(backup::set_schedule(*app.backup, id, hours));
}

CommandResult backup_allow(const AppState& app, std::int64_t id) {
  backup::allow_mass_change(*app.backup, id);
  return Json(nullptr);
}

CommandResult backup_open(const AppState& app, platform::Opener& opener, std::int64_t id,
                          bool remote) {
  auto found = app.shared->state_db().backup().find_source(id);
  if (!found) return tl::unexpected(found.error().text);
  const std::optional<store::BackupSource>& source = *found;
  if (!source) return tl::unexpected(std::string("Папка не найдена"));
  if (remote) {
    return open_web(app, opener,
                    source->remote_id ? fmt::format("files/{}", *source->remote_id) : "files");
  }
  return done(opener.open_path(source->path));
}

}  // namespace ostrel::lib
