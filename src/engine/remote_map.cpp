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

bool fits_locally(std::string_view name) {
  return is_safe_name(name) && name.size() <= kMaxNameBytes && !is_ignored(name);
}

// The names from the root down to `node`, or nothing when the chain breaks, runs
// longer than kMaxPathNames (which also ends a cycle of parents) or holds an unsafe name.
// `names` is scratch space, kept by the caller to spare an allocation per node.
std::optional<std::string> path_of(
    const store::RemoteNode& node,
    const std::unordered_map<std::int64_t, const store::RemoteNode*>& by_id,
    std::vector<std::string_view>& names) {
  names.clear();
  const store::RemoteNode* current = &node;
  for (;;) {
    if (names.size() == kMaxPathNames || !fits_locally(current->name)) return std::nullopt;
    names.push_back(current->name);
    if (!current->parent_id) break;
    auto parent = by_id.find(*current->parent_id);
    if (parent == by_id.end()) return std::nullopt;
    current = parent->second;
  }
  std::size_t length = names.size() - 1;
  for (std::string_view name : names) length += name.size();
  std::string path;
  path.reserve(length);
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path.push_back('/');
    path.append(*name);
  }
  return path;
}

}  // namespace

RemoteTree build_remote_path_map(std::vector<store::RemoteNode> nodes,
                                 std::span<const std::string_view> excluded_roots) {
  RemoteTree tree;
  // Every path first: the chains read the names that the items then take over.
  std::vector<std::optional<std::string>> paths;
  {
    std::unordered_map<std::int64_t, const store::RemoteNode*> by_id;
    by_id.reserve(nodes.size());
    for (const store::RemoteNode& node : nodes) by_id[node.id] = &node;
    paths.reserve(nodes.size());
    std::vector<std::string_view> names;
    for (const store::RemoteNode& node : nodes) {
      auto path = path_of(node, by_id, names);
      if (path && is_excluded(*path, excluded_roots)) path.reset();
      paths.push_back(std::move(path));
    }
    // Counted only where the name alone keeps the node out: under a folder that syncs.
    for (const store::RemoteNode& node : nodes) {
      if (node.name.size() <= kMaxNameBytes) continue;
      const auto parent = node.parent_id ? by_id.find(*node.parent_id) : by_id.end();
      if (!node.parent_id || (parent != by_id.end() && paths[parent->second - nodes.data()])) {
        ++tree.too_long_names;
      }
    }
  }
  RemotePathMap& map = tree.paths;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!paths[i]) continue;
    store::RemoteNode& node = nodes[i];
    map.insert_or_assign(std::move(*paths[i]),
                         RemoteItem{node.id, node.parent_id, std::move(node.kind),
                                    std::move(node.name), node.version_id, std::move(node.sha256),
                                    node.size});
  }
  return tree;
}

Result<RemoteTree> build_remote_path_map(store::Database& database,
                                         std::span<const std::string_view> excluded_roots) {
  return build_remote_path_map(TRY(database.load_remote_tree()), excluded_roots);
}

}  // namespace ostrel::engine
