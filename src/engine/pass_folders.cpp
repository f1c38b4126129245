// Folders on both sides: the server's folders on disk, new local folders on the server, and the
// entries of folders that vanished from the server.

#include "api/nodes.h"
#include "base/file_facts.h"
#include "engine/entries.h"
#include "engine/pass_steps.h"
#include "engine/transfers.h"

namespace ostrel::engine::pass_steps {
namespace {

// A folder's entry holds only its path, node id and kind: version and hash are empty, and size and
// time are zero.
SyncResult<void> write_folder_entry(PassContext& pass, std::string_view path, std::int64_t id) {
  TRY(write_entry(pass.database(), path, id, NodeKind::folder, std::nullopt, std::nullopt, 0, 0));
  return {};
}

}  // namespace

// Opens the folder without creating it. A folder that cannot be opened, or whose names cannot be
// read, counts as not empty, so callers leave it where it is.
bool is_empty_folder(const PassContext& pass, std::string_view path) {
  auto folder = pass.dir().open_folder(path, false);
  if (!folder) return false;
  const auto names = folder_names(folder->get());
  return names && names->empty();
}

// Outside the editable company scope, the write check alone decides. Inside it, the top-level name
// must already be a known server folder: "T/a/b" checks "T". A path with no slash checks itself,
// because find returns npos and substr then takes the whole string.
bool can_create(const PassContext& pass, std::string_view path) {
  if (!pass.can_write(path)) return false;
  if (pass.scope() != Scope::company_editable) return true;
  const std::string top(path.substr(0, path.find('/')));
  return pass.folder_ids().contains(top);
}

// Each server folder's id is added or overwritten. Ids of paths missing from the remote map stay,
// and clear_vanished_folders does not treat such paths as vanished.
void fill_folder_ids(PassContext& pass, const PassState& state) {
  for (const auto& [path, item] : state.remote) {
    if (item.kind == NodeKind::folder) pass.folder_ids()[std::string(path)] = item.id;
  }
}

SyncResult<void> sync_remote_folders(PassContext& pass, PassState& state) {
  std::vector<std::string_view> folders;
  for (const auto& [path, item] : state.remote) {
    if (item.kind == NodeKind::folder) folders.push_back(path);
  }
  // Parents come first, so a parent folder exists on disk before its children are created inside
  // it.
  sort_shallowest_first(folders);

  for (const std::string_view path : folders) {
    const RemoteRecord& remote = state.remote.at(path);
    const EntryRecord* entry = state.entries.find(path);
    const LocalItem* local = state.local.find(path);

    // A folder already on disk needs only its entry, which is written when there is none or it is
    // marked missing.
    if (local != nullptr && local->is_dir) {
      if (entry == nullptr || entry->missing) TRY(write_folder_entry(pass, path, remote.id));
      continue;
    }
    if (entry != nullptr && !entry->restore) {
      // Deleted on the computer: the user decides.
      if (!entry->missing) TRY(mark_missing(pass.database(), path));
      continue;
    }
    // With no entry, or one flagged for restore, the folder is created on disk and its entry
    // written. The lambda runs at once, so a Skipped failure becomes a note and the loop goes on.
    TRY(skip_path(
        pass, path,
        [&]() -> SyncResult<void> {
          TRY(pass.dir().open_folder(path, true));
          return write_folder_entry(pass, path, remote.id);
        }(),
        store::ActivityDirection::to_computer));
  }
  return {};
}

SyncResult<void> create_local_folders(PassContext& pass, PassState& state) {
  std::vector<std::string_view> folders;
  for (const auto& [path, item] : state.local) {
    // Only a folder with neither an entry nor a server node is new; one with an entry but no node
    // is handled by clear_vanished_folders.
    if (item.is_dir && !state.entries.contains(path) && !state.remote.contains(path)) {
      folders.push_back(path);
    }
  }
  sort_shallowest_first(folders);

  for (const std::string_view path : folders) {
    // Checked between folders, so a pause stops the step and leaves the remaining folders for a
    // later pass.
    if (pass.paused()) return tl::unexpected(SyncError::paused());
    if (!can_create(pass, path)) continue;
    const std::optional<std::int64_t> parent = TRY(ensure_parent(pass, path));
    const api::NodeRef created = TRY(api::create_folder(pass.client(), name_of(path), parent));
    // Storing the new id here keeps clear_vanished_folders from treating the folder as vanished,
    // since the remote map does not hold it.
    pass.folder_ids()[std::string(path)] = created.id;
    TRY(write_folder_entry(pass, path, created.id));
  }
  // Entries were written above, so they are loaded again.
  return refresh_entries(pass, state);
}

SyncResult<void> clear_vanished_folders(PassContext& pass, PassState& state) {
  std::vector<std::string_view> folders;
  for (const auto& [path, entry] : state.entries) {
    if (entry.kind == NodeKind::folder && !state.remote.contains(path) &&
        !pass.folder_ids().contains(std::string(path))) {
      folders.push_back(path);
    }
  }
  sort_shallowest_first(folders);

  // Deepest first: a child is trashed before its parent is tested for emptiness, so a tree of
  // empty folders goes entirely.
  for (auto path = folders.rbegin(); path != folders.rend(); ++path) {
    // A folder still holding something (a file changed here) stays; a later pass uploads it.
    if (is_empty_folder(pass, *path) && trash(pass, *path, std::nullopt)) pass.record_trashed(true);
    // The entry goes whether or not the folder was trashed, so the folder is no longer known as
    // synced.
    TRY(pass.database().tree().delete_entry(*path));
  }
  return {};
}

}  // namespace ostrel::engine::pass_steps
