// Renames and moves in both directions, applied before anything else is decided, so that a
// moved file keeps its node and its content is not transferred again.
#include <unordered_set>

#include "api/nodes.h"
#include "engine/entries.h"
#include "engine/file_facts.h"
#include "engine/pass_steps.h"
#include "engine/progress.h"
#include "engine/transfers.h"

namespace ostrel::engine::pass_steps {
namespace {

struct MovePair {
  std::string from;
  std::string to;
};

// Whether an entry sits at `path` or below it.
bool has_entry_at_or_below(const store::EntryMap& entries, const std::string& path) {
  if (entries.contains(path)) return true;
  const std::string prefix = path + "/";
  const auto next = entries.lower_bound(prefix);
  return next != entries.end() && next->first.starts_with(prefix);
}

// Entries whose node now lives at another path on the server, shallowest first.
std::vector<MovePair> remote_move_pairs(const PassState& state) {
  std::unordered_map<std::int64_t, const std::string*> path_of_node;
  path_of_node.reserve(state.remote.size());
  for (const auto& [path, item] : state.remote) path_of_node[item.id] = &path;

  std::vector<MovePair> pairs;
  for (const auto& [path, entry] : state.entries) {
    if (entry.missing) continue;
    const auto found = path_of_node.find(entry.node_id);
    if (found != path_of_node.end() && *found->second != path) {
      pairs.push_back({path, *found->second});
    }
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const MovePair& a, const MovePair& b) {
    return depth_of(a.from) < depth_of(b.from);
  });
  return pairs;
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
    // move stays as it is (a link on the way is named to the user).
    if (auto moved_here = pass.dir().rename(pair.from, pair.to, false); !moved_here) {
      if (moved_here.error().kind == PathError::Kind::link) pass.note(moved_here.error().text);
      continue;
    }
    TRY(pass.database().move_entry(pair.from, pair.to));
    TRY(pass.database().move_entry_children(pair.from, pair.to));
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
  std::unordered_map<std::string, std::string> gone_by_hash;
  for (const auto& [path, entry] : state.entries) {
    if (entry.kind != "file" || entry.missing || !entry.sha256) continue;
    if (state.local.contains(path) || !state.remote.contains(path)) continue;
    gone_by_hash.emplace(*entry.sha256, path);
  }
  if (gone_by_hash.empty()) return {};

  std::unordered_set<std::string> used;
  for (const auto& [path, item] : state.local) {
    if (item.is_dir || state.entries.contains(path) || state.remote.contains(path)) continue;
    auto hashed = hash_file(pass.dir(), path);
    if (!hashed) {
      // Changed while read, or gone: the file step sees it again.
      TRY(skip_path(pass, tl::unexpected(SyncError(std::move(hashed).error()))));
      continue;
    }
    const std::string& hash = state.hash_cache.insert_or_assign(path, std::move(*hashed))
                                  .first->second.sha256;
    const auto gone = gone_by_hash.find(hash);
    if (gone == gone_by_hash.end() || !can_create(pass, path) || used.contains(gone->second)) {
      continue;
    }
    const std::string& from = gone->second;
    const store::Entry& entry = state.entries.at(from);

    pass.set_progress(move_progress_text(path));
    const std::optional<std::int64_t> parent = TRY(ensure_parent(pass, path));
    TRY(api::move_node(pass.client(), entry.node_id, name_of(path), parent));
    const FileIdentity& facts = state.hash_cache.at(path).facts;
    TRY(pass.database().delete_entry(from));
    TRY(write_entry(pass.database(), path, entry.node_id, "file", entry.version_id, hash,
                    facts.size, facts.mtime));

    used.insert(from);
    auto node = state.remote.extract(from);
    node.key() = path;
    node.mapped().name = std::string(name_of(path));
    node.mapped().parent_id = parent;
    state.remote.insert(std::move(node));
  }
  if (!used.empty()) TRY(refresh_entries(pass, state));
  return {};
}

}  // namespace ostrel::engine::pass_steps
