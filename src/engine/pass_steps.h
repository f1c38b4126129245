// The working state and the steps of one sync pass; run_pass (sync_pass.h) calls them in order.
// Engine thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/file_facts.h"
#include "engine/local_scan.h"
#include "engine/pass_context.h"
#include "engine/remote_map.h"
#include "engine/sync_error.h"
#include "engine/tree_views.h"

namespace ostrel::engine::pass_steps {

struct PassState {
  RemotePathMap remote;
  // Nodes left out of `remote` for their long names.
  std::size_t too_long_names = 0;
  // Paths of nodes left out of `remote` because no folder holds them.
  std::vector<std::string> without_place;
  // Folders kept out of sync: already out of `remote`, and out of `local` at every scan.
  LeftOut left_out;
  // The database's change count when `remote` was built; none once the pass changed the map.
  std::optional<std::int64_t> remote_read_at;
  EntryTable entries;
  // The database's change count when `entries` was loaded.
  std::optional<std::int64_t> entries_read_at;
  LocalListing local;
  // New local files hashed while looking for local moves.
  std::unordered_map<std::string, HashedFile> hash_cache;
};

// Looks paths up in a table in increasing order: all the look-ups of one walk together cost one
// pass through the table.
template <class Table>
class TableWalk {
 public:
  explicit TableWalk(const Table& table) : at_(table.begin()), end_(table.end()) {}
  // The record at `path` or null; `path` must not come before the one of the previous call.
  const typename Table::record_type* find(std::string_view path) {
    // One comparison a row tells both "before" and "here".
    int order = -1;
    while (at_ != end_ && (order = at_->path.compare(path)) < 0) ++at_;
    return order == 0 ? &at_->record : nullptr;
  }

 private:
  typename Table::const_iterator at_;
  const typename Table::const_iterator end_;
};

// The outcome of the work on one path: a path left alone (Skipped) keeps its note for the user
// (a failure in `direction`) and lets the pass go on; anything else is returned as it is.
inline SyncResult<void> skip_path(
    PassContext& pass, std::string_view path, SyncResult<void> outcome,
    store::ActivityDirection direction = store::ActivityDirection::local) {
  if (outcome || outcome.error().kind() != SyncError::Kind::Skipped) return outcome;
  pass.note(outcome.error().text(), path, direction);
  return {};
}

// Number of "/" in a relative path: 0 for a top-level path.
inline std::size_t depth_of(std::string_view path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// Orders paths shallowest first, keeping the order they had within one depth.
inline void sort_shallowest_first(std::vector<std::string_view>& paths) {
  std::stable_sort(paths.begin(), paths.end(), [](std::string_view a, std::string_view b) {
    return depth_of(a) < depth_of(b);
  });
}

// The scope rule for creating something on the server. In an editable company tree a new
// top-level folder can never be created, so nothing below one that the server does not hold can
// be written either (the server would refuse it on every pass).
bool can_create(const PassContext& pass, std::string_view path);

// Loads the entries again unless nothing was written to the database since the last load.
SyncResult<void> refresh_entries(PassContext& pass, PassState& state);
// Lists the folder again. A folder this user may not read is named in a note, and what its
// entries record below it stands in the listing as last synced (the entries must be loaded).
void rescan(PassContext& pass, PassState& state);

// New folders of the disk that wait for the user (new_folders.h) go into the folder choices;
// whether any did (the remote map must then be built again).
SyncResult<bool> hold_new_folders(PassContext& pass, PassState& state);

// Folders the user left out: their synced files that are as synced go to the trash, the rest
// stays and is never uploaded, and their entries go, so taking one in again downloads it anew.
// Nothing on the disk changes, nothing counts for the guard or the pending list.
SyncResult<void> apply_left_out(PassContext& pass, PassState& state);
// A folder the pass reached without a link that holds nothing.
bool is_empty_folder(const PassContext& pass, std::string_view path);

// Renames and moves made on the server, applied as local renames.
SyncResult<void> apply_remote_moves(PassContext& pass, PassState& state);
// Files renamed or moved on the computer, sent as moves of their nodes.
SyncResult<void> apply_local_moves(PassContext& pass, PassState& state);
// A folder made here where the server's file is to come down (restored, changed there, or put
// where the server's folder was) would block that download on every pass while its own files
// could never go up, and a file moved into it would ask the server for a folder a file holds.
// As with two edited files, the server's file keeps the name and the local folder becomes the
// conflict copy. Runs before the local moves, which then send what was moved into it along.
// Likewise a file standing where the server's folder is to be made moves aside as a conflict
// copy, so the folder can be made and the file goes up under its new name.
void move_aside_folders_in_the_way(PassContext& pass, PassState& state);

// The server's folders into the folder id map.
void fill_folder_ids(PassContext& pass, const PassState& state);
// The server's folders on disk, or marked missing when deleted here.
SyncResult<void> sync_remote_folders(PassContext& pass, PassState& state);
// Folders made on the computer, created on the server.
SyncResult<void> create_local_folders(PassContext& pass, PassState& state);
// Entries of folders gone on the server: empty local folders to the trash, entries deleted.
SyncResult<void> clear_vanished_folders(PassContext& pass, PassState& state);

// Every file path through the decision table, and the action carried out.
SyncResult<void> sync_files(PassContext& pass, PassState& state);

}  // namespace ostrel::engine::pass_steps
