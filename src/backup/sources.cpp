/*
 * Adds, removes and reschedules backup sources, and passes on requests to copy now or to let a
 * mass change through. Each change goes to the state database, then `publish` is called on the
 * backup state; adding and allowing also ask the backup thread for a run. A new path is resolved
 * with links followed before it is compared with the sync folder and the other sources, so two
 * spellings of one folder are caught as one. Failures return the user's text through `fail`, and a
 * database error leaves through TRY before anything later runs.
 */
#include "backup/sources.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "backup/source_rules.h"
#include "base/c_handle.h"
#include "base/text.h"
#include "base/utf8.h"
#include "store/settings_keys.h"

namespace ostrel::backup {
namespace {

// The canonical absolute form of `path`, links followed; absent when it cannot be resolved.
std::optional<std::string> canonical(const std::string& path) {
  // realpath with a null buffer allocates the result, which CHandle frees with ::free.
  CHandle<char, ::free> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace

Result<std::int64_t> add_source(BackupState& state, const AddRequest& request) {
  store::StateDatabase& db = state.services().state_db();
  const std::optional<store::SourceKind> kind = store::source_kind_from(request.kind);
  if (!kind) return fail("Неизвестный вид копии");

  // White space at both ends is trimmed first, so a pasted path with a trailing newline still
  // resolves.
  const std::optional<std::string> path = canonical(std::string(trim_space(request.path)));
  if (!path) return fail("Папка не найдена");
  struct stat info {};
  // `info` is kept: its device and inode are stored further down as the folder's identity.
  if (::stat(path->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail("Это не папка");
  if (*path == "/") return fail("Выберите папку, а не весь диск");

  // With no sync folder set, this check is passed over.
  if (auto folder = TRY(db.settings().get(store::kFolderKey));
      folder && is_inside(*path, *folder)) {
    return fail("Эта папка внутри папки синхронизации и уже есть на диске");
  }
  const std::vector<store::BackupSource> sources = TRY(db.backup().list_sources());
  for (const store::BackupSource& source : sources) {
    // Both directions are checked. A new "/home/u" holds an existing "/home/u/Docs", and a new
    // "/home/u/Docs/x" lies inside it; either one is refused.
    if (is_inside(*path, source.path) || is_inside(source.path, *path)) {
      return fail(fmt::format("Пересекается с папкой «{}», она уже копируется", source.name));
    }
  }

  // Without a given name, the folder's last component is used, with invalid UTF-8 replaced.
  const std::string given = request.name
                                ? *request.name
                                : to_valid_utf8(std::filesystem::path(*path).filename().native());
  std::vector<std::string> taken;
  for (const store::BackupSource& source : sources) taken.push_back(source.name);
  // A given name is made valid UTF-8 too, as clean_name requires.
  const std::string name = unique_name(clean_name(to_valid_utf8(given)), taken);

  const std::int64_t id =
      TRY(db.backup().add_source(*path, name, *kind, default_every_hours(*kind)));
  // Which folder this is: a run copies it only while the path still leads to it.
  TRY(db.backup().set_source_root(id, static_cast<std::int64_t>(info.st_dev),
                                  static_cast<std::int64_t>(info.st_ino)));
  // The new source gets its first copy at once instead of waiting for its schedule.
  state.request_run({id});
  state.publish();
  return id;
}

Result<void> remove_source(BackupState& state, std::int64_t id) {
  // Cancelled first: a copy under way writes no record between the removal and its next check.
  const std::shared_ptr<Cancellation> cancellation = state.cancellation(id);
  // If the removal fails, the cancellation is lifted again, so later runs of the source still go
  // ahead.
  cancellation->cancel();
  if (auto removed = state.services().state_db().backup().remove_source(id); !removed) {
    cancellation->lift();
    return removed;
  }
  state.publish();
  return {};
}

Result<void> set_schedule(BackupState& state, std::int64_t id, std::int64_t hours) {
  if (!is_schedule(hours)) return fail("Такого расписания нет");
  TRY(state.services().state_db().backup().set_schedule(id, hours));
  state.publish();
  return {};
}

// A null `id` means every source the database can list now; a failed listing asks for none.
void request_run(BackupState& state, std::optional<std::int64_t> id) {
  std::set<std::int64_t> ids;
  if (id) {
    ids.insert(*id);
  } else {
    // Sources that cannot be listed cannot be asked for; the thread's own round reads again.
    for (const auto& source : state.services().state_db().backup().list_sources().value_or(
             std::vector<store::BackupSource>{})) {
      ids.insert(source.id);
    }
  }
  state.request_run(ids);
}

void allow_mass_change(BackupState& state, std::int64_t id) {
  // The allowance is recorded before the run is asked for, so that run sees it.
  state.allow(id);
  state.request_run({id});
}

}  // namespace ostrel::backup
