// Renames and moves in both directions, applied before anything else is decided, so that a
// moved file keeps its node and its content is not transferred again.
#include <unordered_map>
#include <unordered_set>

#include "api/nodes.h"
#include "base/file_facts.h"
#include "engine/entries.h"
#include "engine/pass_steps.h"
#include "engine/progress.h"
#include "engine/transfers.h"

namespace ostrel::engine::pass_steps {
namespace {

struct MovePair {
  std::string_view from;
  std::string_view to;
};

// Whether an entry sits at `path` or below it.
bool has_entry_at_or_below(const EntryTable& entries, std::string_view path) {
  if (entries.contains(path)) return true;
  const std::string prefix = std::string(path) + "/";
  const auto next = entries.lower_bound(prefix);
  return next != entries.end() && next->path.starts_with(prefix);
}

// Entries whose node now lives at another path on the server, shallowest first.
std::vector<MovePair> remote_move_pairs(const PassState& state) {
  // Made only when some entry's node is not at the entry's own path.
  std::unordered_map<std::int64_t, std::string_view> path_of_node;
  bool indexed = false;
  TableWalk remote(state.remote);
  std::vector<MovePair> pairs;
  for (const auto& [path, entry] : state.entries) {
    if (entry.missing) continue;
    // Nearly always the node is where its entry is.
    if (const RemoteRecord* here = remote.find(path);
        here != nullptr && here->id == entry.node_id) {
      continue;
    }
    if (!indexed) {
      path_of_node.reserve(state.remote.size());
      for (const auto& [node_path, item] : state.remote) path_of_node[item.id] = node_path;
      indexed = true;
    }
    const auto found = path_of_node.find(entry.node_id);
    if (found != path_of_node.end() && found->second != path)
      pairs.push_back({path, found->second});
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const MovePair& a, const MovePair& b) {
    return depth_of(a.from) < depth_of(b.from);
  });
  return pairs;
}

// A file moved on the computer and sent as a move of its node.
struct LocalMove {
  std::string_view from;  // the gone entry's path
  std::string_view to;    // the new file's path
  std::optional<std::int64_t> parent_id;
};

// The remote path map as the server holds it after `moves`: each node under its new path.
void move_in_map(RemotePathMap& remote, const std::vector<LocalMove>& moves) {
  std::vector<std::pair<std::string_view, RemoteRecord>> moved;
  std::unordered_set<std::string_view> from;
  for (const LocalMove& move : moves) {
    RemoteRecord record = remote.at(move.from);
    record.parent_id = move.parent_id;
    moved.emplace_back(move.to, record);
    from.insert(move.from);
  }
  remote.remove_if([&](const RemotePathMap::Row& row) { return from.contains(row.path); });
  for (const auto& [path, record] : moved) remote.add(path, record);
  remote.seal();
}

}  // namespace

SyncResult<void> apply_remote_moves(PassContext& pass, PassState& state) {
  bool moved = false;
  for (const MovePair& pair : remote_move_pairs(state)) {
    if (!state.local.contains(pair.from) || state.local.contains(pair.to)) continue;
    // Entries already standing at the target (a deleted item waiting for the user) would clash
    // with the moved ones on every pass; the pair is left to the file and folder steps instead.
    if (has_entry_at_or_below(state.entries, pair.to)) continue;
    // A child of a folder moved earlier in this loop is no longer there.
    const auto found = pass.dir().stat(pair.from);
    if (!found || !*found) continue;
    // Never replaces what may have appeared at the target since the scan; a pair that cannot
    // move stays as it is (a link on the way, no access or a file in a folder's place is named
    // to the user).
    if (auto moved_here = pass.dir().rename(pair.from, pair.to, false); !moved_here) {
      const PathError::Kind kind = moved_here.error().kind;
      if (kind == PathError::Kind::link || kind == PathError::Kind::denied ||
          kind == PathError::Kind::wrong_kind) {
        pass.note(moved_here.error().text, pair.from, store::ActivityDirection::to_computer);
      }
      continue;
    }
    TRY(pass.database().tree().move_entry(pair.from, pair.to));
    TRY(pass.database().tree().move_entry_children(pair.from, pair.to));
    pass.record_activity(pair.to, store::ActivityKind::moved,
                         store::ActivityDirection::to_computer);
    moved = true;
  }
  if (moved) {
    TRY(refresh_entries(pass, state));
    rescan(pass, state);
  }
  return {};
}

SyncResult<void> apply_local_moves(PassContext& pass, PassState& state) {
  // Synced files gone from the folder but still on the server, by content; of several with one
  // hash the first in path order is kept.
  std::unordered_map<std::string_view, std::string_view> gone_by_hash;
  {
    TableWalk local(state.local);
    TableWalk remote(state.remote);
    for (const auto& [path, entry] : state.entries) {
      if (entry.kind != NodeKind::file || entry.missing || !entry.sha256) continue;
      if (local.find(path) != nullptr) continue;
      // The same node still there: another one under that name (the file deleted and a folder
      // made in its place) leaves nothing to move.
      const RemoteRecord* there = remote.find(path);
      if (there == nullptr || there->id != entry.node_id) continue;
      gone_by_hash.emplace(*entry.sha256, path);
    }
  }
  if (gone_by_hash.empty()) return {};

  std::unordered_set<std::string_view> used;
  std::vector<LocalMove> moves;
  TableWalk entries(state.entries);
  TableWalk remote(state.remote);
  for (const auto& [path, item] : state.local) {
    if (item.is_dir || entries.find(path) != nullptr || remote.find(path) != nullptr) continue;
    auto hashed = hash_file(pass.dir(), path);
    if (!hashed) {
      // Changed while read, or gone: the file step sees it again.
      TRY(skip_path(pass, path, tl::unexpected(SyncError(std::move(hashed).error()))));
      continue;
    }
    const HashedFile& file =
        state.hash_cache.insert_or_assign(std::string(path), std::move(*hashed)).first->second;
    const auto gone = gone_by_hash.find(file.sha256);
    if (gone == gone_by_hash.end() || !can_create(pass, path) || used.contains(gone->second)) {
      continue;
    }
    const std::string_view from = gone->second;
    const EntryRecord entry = state.entries.at(from);

    pass.set_progress(move_progress_text(path));
    const std::optional<std::int64_t> parent = TRY(ensure_parent(pass, path));
    TRY(api::move_node(pass.client(), entry.node_id, name_of(path), parent));
    TRY(pass.database().tree().delete_entry(from));
    TRY(write_entry(pass.database(), path, entry.node_id, NodeKind::file, entry.version_id,
                    file.sha256, file.facts.size, file.facts.mtime));
    pass.record_activity(path, store::ActivityKind::moved, store::ActivityDirection::to_disk);

    used.insert(from);
    moves.push_back({from, path, parent});
  }
  if (moves.empty()) return {};
  move_in_map(state.remote, moves);
  state.remote_read_at.reset();  // no longer what the database held
  return refresh_entries(pass, state);
}

}  // namespace ostrel::engine::pass_steps
