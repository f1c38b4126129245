// The file step: every file path is decided from its three views (file_decision.h), then the
// action is carried out here.
#include <algorithm>

#include "engine/entries.h"
#include "engine/file_decision.h"
#include "engine/file_facts.h"
#include "engine/pass_steps.h"
#include "engine/transfers.h"

namespace ostrel::engine::pass_steps {
namespace {

using Kind = FileAction::Kind;

// Paths of server files, local files and file entries, each once, in byte order.
std::vector<std::string> candidate_paths(const PassState& state) {
  std::vector<std::string> paths;
  paths.reserve(state.remote.size() + state.local.size());
  for (const auto& [path, item] : state.remote) {
    if (item.kind == "file") paths.push_back(path);
  }
  for (const auto& [path, item] : state.local) {
    if (!item.is_dir) paths.push_back(path);
  }
  for (const auto& [path, entry] : state.entries) {
    if (entry.kind == "file") paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

template <class Map>
const typename Map::mapped_type* find_in(const Map& map, const std::string& path) {
  const auto found = map.find(path);
  return found == map.end() ? nullptr : &found->second;
}

FileViews views_of(const PassState& state, const std::string& path) {
  FileViews views;
  views.remote = find_in(state.remote, path);
  if (views.remote != nullptr && views.remote->kind != "file") views.remote = nullptr;
  views.entry = find_in(state.entries, path);
  views.local = find_in(state.local, path);
  if (views.local != nullptr && views.local->is_dir) views.local = nullptr;
  return views;
}

SyncResult<std::optional<std::string>> local_hash_if_needed(PassContext& pass,
                                                            const PassState& state,
                                                            const std::string& path,
                                                            const FileViews& views) {
  if (!needs_local_hash(views)) return std::nullopt;
  if (const auto cached = state.hash_cache.find(path); cached != state.hash_cache.end()) {
    return cached->second;
  }
  return TRY(hash_file(pass.local_path(path)));
}

bool is_error(const SyncResult<void>& result, SyncError::Kind kind) {
  return !result && result.error().kind() == kind;
}

// Records the local file as in sync with the action's node, version and hash.
SyncResult<void> record(PassContext& pass, const std::string& path, const FileAction& action,
                        const LocalItem& local) {
  TRY(write_entry(pass.database(), path, action.node_id, "file", action.version_id, action.sha256,
                  local.size, local.mtime));
  return {};
}

SyncResult<void> carry_out(PassContext& pass, const std::string& path, const FileViews& views,
                           const FileAction& action) {
  switch (action.kind) {
    case Kind::Nothing:
      return {};
    case Kind::UploadVersion: {
      auto sent = upload(pass, path, action.sha256.value_or(""), action.version_id, false);
      if (is_error(sent, SyncError::Kind::Conflict))
        return conflict_copy(pass, path, *views.remote);
      return sent;
    }
    case Kind::UploadNew: {
      if (!can_create(pass, path)) return {};
      auto sent = upload(pass, path, action.sha256.value_or(""), std::nullopt, true);
      // Not synced this time; nothing is left behind.
      if (is_error(sent, SyncError::Kind::Conflict) || is_error(sent, SyncError::Kind::Forbidden)) {
        return {};
      }
      return sent;
    }
    case Kind::Download:
      return download(pass, path, *views.remote);
    case Kind::ConflictCopy:
      return conflict_copy(pass, path, *views.remote);
    case Kind::CheckDownload: {
      const std::string remote_hash = TRY(check_download(pass, *views.remote));
      if (remote_hash != action.sha256) return conflict_copy(pass, path, *views.remote);
      return record(pass, path, action, *views.local);
    }
    case Kind::WriteEntry:
      return record(pass, path, action, *views.local);
    case Kind::MarkMissing:
      TRY(mark_missing(pass.database(), path));
      return {};
    case Kind::TrashAndDeleteEntry:
      trash(pass, path);
      TRY(pass.database().delete_entry(path));
      return {};
    case Kind::DeleteEntry:
      TRY(pass.database().delete_entry(path));
      return {};
  }
  return {};
}

}  // namespace

SyncResult<void> sync_files(PassContext& pass, PassState& state) {
  for (const std::string& path : candidate_paths(state)) {
    if (pass.paused()) return tl::unexpected(SyncError::paused());
    const FileViews views = views_of(state, path);
    const std::optional<std::string> hash = TRY(local_hash_if_needed(pass, state, path, views));
    TRY(carry_out(pass, path, views, decide_file(views, hash)));
  }
  return reload_entries(pass, state);
}

}  // namespace ostrel::engine::pass_steps
