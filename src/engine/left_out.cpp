/*
 * Works out, for one pass, what the user's folder choices hide: leave_out takes the nodes of
 * chosen folders out of the remote path map and collects their local places, outermost keeps only
 * the places not covered by another, and hidden_root_of answers for a path later in the pass.
 * hidden_root_of relies on hidden_roots being sorted and having no root below another, which
 * leave_out guarantees.
 */
#include "engine/left_out.h"

#include <algorithm>
#include <unordered_map>

#include "base/file_facts.h"

namespace ostrel::engine {

bool is_at_or_below(std::string_view path, std::string_view root) {
  // An empty root is the top of the sync folder, so every path lies below it. The '/' check keeps
  // "a/bc" from counting as below "a/b".
  if (root.empty()) return true;
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

const std::string* hidden_root_of(const LeftOut& left_out, std::string_view path) {
  if (left_out.hidden_roots.empty()) return nullptr;
  // Tries the path and then each folder above it, binary-searching the sorted roots. Because no
  // root lies below another, at most one can match.
  for (std::string_view at = path;; at = parent_of(at)) {
    const auto found =
        std::lower_bound(left_out.hidden_roots.begin(), left_out.hidden_roots.end(), at,
                         [](const std::string& a, std::string_view b) { return a < b; });
    if (found != left_out.hidden_roots.end() && *found == at) return &*found;
    if (at.find('/') == std::string_view::npos) return nullptr;
  }
}

namespace {

// Whether `path` or a folder above it is in `roots`.
bool under_any(std::string_view path, const std::unordered_set<std::string_view>& roots) {
  for (std::string_view at = path;; at = parent_of(at)) {
    if (roots.contains(at)) return true;
    if (at.find('/') == std::string_view::npos) return false;
  }
}

// Sorts, removes duplicates and drops any path that lies below another one kept. For example,
// {"c", "a/b", "a"} becomes {"a", "c"}. The result stays sorted.
std::vector<std::string> outermost(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::unordered_set<std::string_view> all(paths.begin(), paths.end());
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    const std::string_view parent = parent_of(path);
    if (!parent.empty() && under_any(parent, all)) continue;
    kept.push_back(path);
  }
  return kept;
}

}  // namespace

LeftOut leave_out(RemotePathMap& map, std::span<const store::FolderChoiceRow> choices) {
  LeftOut out;
  if (choices.empty()) return out;
  std::unordered_map<std::int64_t, const store::FolderChoiceRow*> chosen;
  for (const store::FolderChoiceRow& row : choices) {
    // Both left-out and waiting folders are taken out of the map. Rows taken in again are ignored
    // here.
    if (row.choice != store::FolderChoice::included) chosen.emplace(row.node_id, &row);
  }
  if (chosen.empty()) return out;

  // Only folder records are matched by id. A chosen node that is now a file, or gone, gets no
  // current path.
  std::unordered_map<std::int64_t, std::string> current;  // node id -> its path now
  for (const auto& [path, record] : map) {
    if (record.kind == NodeKind::folder && chosen.contains(record.id)) {
      current.emplace(record.id, std::string(path));
    }
  }
  std::unordered_set<std::string_view> removed_roots;
  for (const auto& [id, path] : current) removed_roots.insert(path);
  if (!removed_roots.empty()) {
    for (const auto& [path, record] : map) {
      if (under_any(path, removed_roots)) out.removed_ids.insert(record.id);
    }
    // Removed in a second step so the loop above does not change the map it is reading.
    map.remove_if(
        [&](const RemotePathMap::Row& row) { return out.removed_ids.contains(row.record.id); });
  }

  std::vector<std::string> places;
  for (const auto& [id, row] : chosen) {
    const auto now = current.find(id);
    const std::string current_path = now != current.end() ? now->second : std::string();
    if (row->choice == store::FolderChoice::excluded) {
      out.excluded.push_back({id, row->local_path, current_path});
      if (!row->local_path.empty()) places.push_back(row->local_path);
    } else if (!current_path.empty()) {
      out.waiting.push_back({id, current_path, row->size});
    }
    // The current place is hidden whether the folder is left out or waiting. A left-out folder
    // also hides its old local_path.
    if (!current_path.empty()) places.push_back(current_path);
  }
  std::sort(out.excluded.begin(), out.excluded.end(),
            [](const LeftOutFolder& a, const LeftOutFolder& b) { return a.node_id < b.node_id; });
  std::sort(out.waiting.begin(), out.waiting.end(),
            [](const WaitingFolder& a, const WaitingFolder& b) { return a.path < b.path; });
  // A place where the disk now has another synced node is that node's.
  std::erase_if(places, [&](const std::string& place) { return map.contains(place); });
  // Checked against the map after the removal above, so a place that only the removed nodes held
  // stays hidden.
  out.hidden_roots = outermost(std::move(places));
  return out;
}

}  // namespace ostrel::engine
