/*
 * Decides whether a pass may go on after too many synced files changed locally at once.
 * count_changed_files and the collection of held paths share one merged walk over the entry table
 * and the local listing. When the count passes the limit and the user has not allowed mass
 * changes, the changed paths are marked held, the shared paused flag is set and the status carries
 * the warning; otherwise earlier held marks are cleared.
 */
#include "engine/mass_change_guard.h"

#include <fmt/format.h>

#include "engine/status.h"

namespace ostrel::engine {

std::string mass_change_message(std::size_t count) {
  return fmt::format("Изменено сразу {} файлов", count);
}

namespace {

// Calls `visit` with the path of every synced file the listing holds changed.
template <class Visit>
void for_each_changed_file(const EntryTable& entries, const LocalListing& local, Visit visit) {
  // Both in path order: one walk through each.
  auto file = local.begin();
  // Both tables are taken to be sorted by the same byte order that compare uses, so `file` only
  // moves forward and each table is walked once.
  for (const auto& [path, entry] : entries) {
    if (entry.kind != NodeKind::file || entry.missing) continue;
    // Starting at -1 means an exhausted listing counts as "not found" for every remaining entry.
    int order = -1;
    while (file != local.end() && (order = file->path.compare(path)) < 0) ++file;
    // A path the listing lacks, or now holds as a folder, is skipped: deletions and file-to-folder
    // changes never count.
    if (order != 0 || file->record.is_dir) continue;
    if (file->record.size != entry.size || file->record.mtime != entry.mtime) visit(path);
  }
}

}  // namespace

std::size_t count_changed_files(const EntryTable& entries, const LocalListing& local) {
  std::size_t count = 0;
  for_each_changed_file(entries, local, [&](std::string_view) { ++count; });
  return count;
}

SyncResult<void> guard_mass_change(PassContext& pass, const EntryTable& entries,
                                   const LocalListing& local) {
  Shared& shared = pass.shared();
  const std::size_t count = count_changed_files(entries, local);
  // Example: 50 changed files let the pass go on, 51 stop it unless the user allowed mass changes.
  if (count <= kMassChangeLimit || shared.mass_change_allowed.load()) {
    // An empty list clears earlier held marks, so files held by a stopped pass stop showing as
    // held once the pass goes on.
    shared.path_states().replace_marks(pass.tree(), Mark::held, {});
    return {};
  }
  // The changes held wait for the user, in the file manager too.
  std::vector<std::string> held;
  held.reserve(count);
  for_each_changed_file(entries, local,
                        [&](std::string_view path) { held.push_back(pass.shown_path(path)); });
  shared.path_states().replace_marks(pass.tree(), Mark::held, held);
  shared.paused.store(true);
  shared.update_status([&](StatusRecord& status) {
    status.state = kStateWarning;
    status.message = mass_change_message(count);
    status.detail = kMassChangeDetail;
  });
  // A paused error, so the caller ends the pass here.
  return tl::unexpected(SyncError::paused());
}

}  // namespace ostrel::engine
