// The step that holds new folders of the disk back until the user answers (new_folders.h).

#include <unordered_set>

#include "base/file_facts.h"
#include "engine/new_folders.h"
#include "engine/pass_steps.h"
#include "store/settings_keys.h"

namespace ostrel::engine::pass_steps {
namespace {

// The total of the files the map holds below `folder`.
std::int64_t total_below(const RemotePathMap& remote, std::string_view folder) {
  // The trailing slash keeps siblings such as "ab" out when the folder is "a". Rows are in path
  // order, so the loop ends at the first row past the prefix. Files at every depth below count;
  // folders add nothing.
  const std::string below = std::string(folder) + "/";
  std::int64_t total = 0;
  for (auto row = remote.lower_bound(below); row != remote.end() && row->path.starts_with(below);
       ++row) {
    if (row->record.kind == NodeKind::file) total += row->record.size;
  }
  return total;
}

}  // namespace

// Returns true only when at least one folder was stored as waiting. Settings that ask nothing, or
// an empty candidate list, return false without touching the database.
SyncResult<bool> hold_new_folders(PassContext& pass, PassState& state) {
  // Until the synced-once setting exists, no folder is held.
  const auto once = TRY(pass.database().settings().get(store::kSyncedOnceKey));
  if (!once) return false;
  const NewFolderRule rule = read_new_folder_rule(pass.shared().services()->state_db());
  if (!rule.asks()) return false;

  std::vector<std::pair<std::string_view, std::int64_t>> candidates;  // path, node id
  // A candidate is a server folder with no entry and no local folder whose parent is top level or
  // a synced folder. Children of a new folder are thus skipped, because their parent has no entry,
  // and only the top of a new subtree is asked about.
  for (const auto& [path, remote] : state.remote) {
    if (remote.kind != NodeKind::folder || state.entries.contains(path) ||
        state.local.contains(path)) {
      continue;
    }
    const std::string_view parent = parent_of(path);
    const EntryRecord* above = parent.empty() ? nullptr : state.entries.find(parent);
    if (!parent.empty() && (above == nullptr || above->kind != NodeKind::folder)) continue;
    candidates.emplace_back(path, remote.id);
  }
  if (candidates.empty()) return false;

  std::unordered_set<std::int64_t> answered;
  for (const auto& row : TRY(pass.database().folder_choices().load())) answered.insert(row.node_id);
  std::unordered_set<std::int64_t> synced_folders;
  for (const auto& [path, entry] : state.entries) {
    if (entry.kind == NodeKind::folder) synced_folders.insert(entry.node_id);
  }
  std::vector<store::FolderChoiceRow> waiting;
  for (const auto& [path, id] : candidates) {
    // A folder already answered, or whose node is already synced under another path, is not asked
    // again.
    if (answered.contains(id) || synced_folders.contains(id)) continue;
    const std::int64_t size = total_below(state.remote, path);
    const bool top = parent_of(path).empty();
    // A folder is held when it is top level and ask_all is set, or when ask_large is set and its
    // total exceeds the limit. With limit_bytes 1000, a nested folder totalling 1500 is held, and
    // one totalling 1000 is not.
    if (!(rule.ask_all && top) && !(rule.ask_large && size > rule.limit_bytes)) continue;
    waiting.push_back({.node_id = id,
                       .choice = store::FolderChoice::waiting,
                       .local_path = std::string(path),
                       .size = size});
    pass.record_new_folder(path, size);
  }
  if (waiting.empty()) return false;
  // Stored as waiting; the true return tells the caller to build the remote map again.
  TRY(pass.database().folder_choices().choose(waiting));
  return true;
}

}  // namespace ostrel::engine::pass_steps
