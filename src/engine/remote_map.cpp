#include "engine/remote_map.h"

#include <unordered_map>

namespace ostrel::engine {
namespace {

bool is_excluded(std::string_view path, std::span<const std::string_view> excluded_roots) {
  for (std::string_view root : excluded_roots) {
    if (path == root) return true;
    if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
      return true;
    }
  }
  return false;
}

// The names from the root down to `node`, or nothing when the chain breaks, runs
// longer than kMaxPathNames (which also ends a cycle of parents) or holds an unsafe name.
std::optional<std::string> path_of(
    const store::RemoteNode& node,
    const std::unordered_map<std::int64_t, const store::RemoteNode*>& by_id) {
  std::vector<std::string_view> names;
  const store::RemoteNode* current = &node;
  for (;;) {
    if (names.size() == kMaxPathNames || !is_safe_name(current->name)) return std::nullopt;
    names.push_back(current->name);
    if (!current->parent_id) break;
    auto parent = by_id.find(*current->parent_id);
    if (parent == by_id.end()) return std::nullopt;
    current = parent->second;
  }
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path.push_back('/');
    path.append(*name);
  }
  return path;
}

}  // namespace

bool is_safe_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

RemotePathMap build_remote_path_map(std::span<const store::RemoteNode> nodes,
                                    std::span<const std::string_view> excluded_roots) {
  std::unordered_map<std::int64_t, const store::RemoteNode*> by_id;
  by_id.reserve(nodes.size());
  for (const store::RemoteNode& node : nodes) by_id[node.id] = &node;

  RemotePathMap map;
  for (const store::RemoteNode& node : nodes) {
    auto path = path_of(node, by_id);
    if (!path || is_excluded(*path, excluded_roots)) continue;
    map.insert_or_assign(std::move(*path), RemoteItem{node.id, node.parent_id, node.kind, node.name,
                                                      node.version_id, node.sha256, node.size});
  }
  return map;
}

Result<RemotePathMap> build_remote_path_map(store::Database& database,
                                            std::span<const std::string_view> excluded_roots) {
  auto nodes = TRY(database.load_remote_tree());
  return build_remote_path_map(nodes, excluded_roots);
}

}  // namespace ostrel::engine
