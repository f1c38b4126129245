// The working state and the steps of one sync pass; run_pass (sync_pass.h) calls them in order.
// Engine thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/file_facts.h"
#include "engine/local_scan.h"
#include "engine/pass_context.h"
#include "engine/remote_map.h"
#include "engine/sync_error.h"
#include "store/rows.h"

namespace ostrel::engine::pass_steps {

struct PassState {
  RemotePathMap remote;
  store::EntryMap entries;
  // The database's change count when `entries` was loaded.
  std::int64_t entries_loaded_at = -1;
  LocalListing local;
  // New local files hashed while looking for local moves.
  std::unordered_map<std::string, HashedFile> hash_cache;
};

// The outcome of the work on one path: a path left alone (Skipped) keeps its note for the user
// and lets the pass go on; anything else is returned as it is.
inline SyncResult<void> skip_path(PassContext& pass, SyncResult<void> outcome) {
  if (outcome || outcome.error().kind() != SyncError::Kind::Skipped) return outcome;
  pass.note(outcome.error().text());
  return {};
}

// Number of "/" in a relative path: 0 for a top-level path.
inline std::size_t depth_of(std::string_view path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// Orders paths shallowest first, keeping byte order within one depth.
inline void sort_shallowest_first(std::vector<std::string>& paths) {
  std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return depth_of(a) < depth_of(b);
  });
}

// The scope rule for creating something on the server. In an editable company tree a new
// top-level folder can never be created, so nothing below one that the server does not hold can
// be written either (the server would refuse it on every pass).
bool can_create(const PassContext& pass, std::string_view path);

// Loads the entries again unless nothing was written to the database since the last load.
SyncResult<void> refresh_entries(PassContext& pass, PassState& state);
void rescan(PassContext& pass, PassState& state);

// Renames and moves made on the server, applied as local renames.
SyncResult<void> apply_remote_moves(PassContext& pass, PassState& state);
// Files renamed or moved on the computer, sent as moves of their nodes.
SyncResult<void> apply_local_moves(PassContext& pass, PassState& state);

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
