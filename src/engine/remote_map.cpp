#include "engine/remote_map.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "base/file_facts.h"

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

// Gathers the live rows as the map's own rows, then gives each its path from its parent's, every
// folder's path worked out once, and drops the rows that get none. Texts go straight into the
// map's arena (paths, hashes) or into a scratch arena (names): nothing is allocated per node.
// Until its path is worked out, a row's path holds its name; rows read in the order of their ids
// are their own index by id. Both keep the scratch small beside a map of a million rows.
class MapBuilder {
 public:
  MapBuilder(std::span<const std::string_view> excluded_roots, std::size_t expected_nodes)
      : excluded_roots_(excluded_roots) {
    rows_.reserve(expected_nodes);
  }

  void add(const store::RemoteNodeView& node) {
    rows_.push_back(RemotePathMap::Row{
        .path = name_texts_.keep(node.name),
        .record = RemoteRecord{
            .id = node.id,
            .parent_id = node.parent_id,
            .kind = node.kind,
            .version_id = node.version_id,
            .sha256 = node.sha256 ? std::optional(texts_.keep(*node.sha256)) : std::nullopt,
            .size = node.size}});
  }

  RemoteTree finish() && {
    index_ids();
    places_.assign(rows_.size(), Place{});
    for (std::size_t i = 0; i < rows_.size(); ++i) place(i);
    // Rows without a path go; of two nodes on one path the later wins.
    std::erase_if(rows_, [](const RemotePathMap::Row& row) { return row.path.empty(); });
    const std::size_t placed = rows_.size();
    RemotePathMap map(std::move(texts_), std::move(rows_));
    // Only where a path was taken twice can a file have taken its folder's path.
    if (map.size() < placed) drop_below_files(map);
    std::sort(without_place_.begin(), without_place_.end());
    return RemoteTree{std::move(map), too_long_names_, std::move(without_place_), LeftOut{}};
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  // A folder and a file (or two nodes of other kinds) on one path: the later node took it, and
  // what lies below the path is left out unless that node is a folder.
  void drop_below_files(RemotePathMap& map) {
    std::vector<std::string_view> dropped;  // in path order
    const auto is_dropped = [&](std::string_view path) {
      return std::binary_search(dropped.begin(), dropped.end(), path);
    };
    for (const auto& [path, record] : map) {
      const std::string_view parent = parent_of(path);
      if (parent.empty()) continue;
      if (is_dropped(parent)) {
        dropped.push_back(path);
        continue;
      }
      const RemoteRecord* holder = map.find(parent);
      if (holder != nullptr && holder->kind != NodeKind::folder) {
        without_place_.emplace_back(path);
        dropped.push_back(path);
      }
    }
    if (dropped.empty()) return;
    map.remove_if([&](const RemotePathMap::Row& row) { return is_dropped(row.path); });
  }

  // unknown: not worked out yet; walking: on the chain being worked out (met again: a cycle);
  // none: no path; excluded: a path below an excluded root (so is everything under it);
  // listed: in the map, under the row's path.
  enum class State : std::uint8_t { unknown, walking, none, excluded, listed };
  struct Place {
    State state = State::unknown;
    std::uint16_t names = 0;  // in the path
    bool folder = true;       // the node is a folder (the root counts as one)
  };

  // Ids in order with the index of the last node that has each.
  void index_ids() {
    rows_by_id_ = std::adjacent_find(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) {
                    return a.record.id >= b.record.id;
                  }) == rows_.end();
    if (rows_by_id_) return;
    by_id_.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) by_id_.emplace_back(rows_[i].record.id, i);
    std::sort(by_id_.begin(), by_id_.end());
    const auto same_id = [](const auto& a, const auto& b) { return a.first == b.first; };
    // Keeps the last index of each id: reversed, unique keeps the first of each run.
    std::reverse(by_id_.begin(), by_id_.end());
    by_id_.erase(std::unique(by_id_.begin(), by_id_.end(), same_id), by_id_.end());
    std::reverse(by_id_.begin(), by_id_.end());
  }

  std::size_t node_of(std::int64_t id) const {
    if (rows_by_id_) {
      const auto row = std::lower_bound(
          rows_.begin(), rows_.end(), id,
          [](const RemotePathMap::Row& row, std::int64_t key) { return row.record.id < key; });
      return row != rows_.end() && row->record.id == id
                 ? static_cast<std::size_t>(row - rows_.begin())
                 : kNone;
    }
    const auto found =
        std::lower_bound(by_id_.begin(), by_id_.end(), id,
                         [](const auto& entry, std::int64_t key) { return entry.first < key; });
    return found != by_id_.end() && found->first == id ? found->second : kNone;
  }

  // Works out the place of node `i` and of the nodes above it that are not known yet: up the
  // chain to something known, then down again, each from its parent.
  void place(std::size_t i) {
    chain_.clear();
    std::size_t above = i;
    Place top{State::listed, 0};  // the tree's root, whose path is empty
    std::string_view top_path;
    while (above != kNone) {
      const Place& known = places_[above];
      if (known.state == State::walking) {
        top = Place{State::none};  // a cycle of parents
        break;
      }
      if (known.state != State::unknown) {
        top = known;
        top_path = rows_[above].path;
        break;
      }
      places_[above].state = State::walking;
      chain_.push_back(above);
      const OptionalNumber parent_id = rows_[above].record.parent_id;
      if (!parent_id) break;  // directly in the root
      above = node_of(*parent_id);
      if (above == kNone) top = Place{State::none};  // below a folder the mirror lacks
    }
    for (auto below = chain_.rbegin(); below != chain_.rend(); ++below) {
      places_[*below] = child_place(top, top_path, rows_[*below]);
      top = places_[*below];
      top_path = rows_[*below].path;
    }
  }

  // The place of `node` below a parent at `parent_path`; the node's path holds its name and then
  // its path when it is listed, or nothing.
  Place child_place(const Place& parent, std::string_view parent_path, RemotePathMap::Row& node) {
    const std::string_view name = std::exchange(node.path, std::string_view());
    if (parent.state == State::none || parent.state == State::excluded) return parent;
    // Counted only where the name alone keeps the node out: under a folder that syncs.
    if (parent.folder && name.size() > kMaxNameBytes) ++too_long_names_;
    if (!fits_locally(name) || parent.names >= kMaxPathNames) return Place{State::none};
    const auto names = static_cast<std::uint16_t>(parent.names + 1);
    std::string_view joined = name;
    if (!parent_path.empty()) {
      scratch_.assign(parent_path);
      scratch_.push_back('/');
      scratch_.append(name);
      joined = scratch_;
    }
    if (is_excluded(joined, excluded_roots_)) return Place{State::excluded, names};
    // Nothing can lie in a file on the computer: the node, and with it its subtree, stays out.
    if (!parent.folder) {
      without_place_.emplace_back(joined);
      return Place{State::none};
    }
    node.path = texts_.keep(joined);
    return Place{State::listed, names, node.record.kind == NodeKind::folder};
  }

  const std::span<const std::string_view> excluded_roots_;
  TextArena texts_;       // the map's: paths and hashes
  TextArena name_texts_;  // scratch: the names
  std::vector<RemotePathMap::Row> rows_;
  bool rows_by_id_ = false;
  std::vector<std::pair<std::int64_t, std::size_t>> by_id_;
  std::vector<Place> places_;
  std::vector<std::size_t> chain_;
  std::string scratch_;
  std::size_t too_long_names_ = 0;
  std::vector<std::string> without_place_;
};

}  // namespace

RemoteTree build_remote_path_map(const std::vector<store::RemoteNode>& nodes,
                                 std::span<const std::string_view> excluded_roots) {
  MapBuilder builder(excluded_roots, nodes.size());
  for (const store::RemoteNode& node : nodes) {
    builder.add(store::RemoteNodeView{.id = node.id,
                                      .parent_id = node.parent_id,
                                      .kind = node.kind,
                                      .name = node.name,
                                      .version_id = node.version_id,
                                      .sha256 = node.sha256,
                                      .size = node.size});
  }
  return std::move(builder).finish();
}

Result<RemoteTree> build_remote_path_map(store::Database& database,
                                         std::span<const std::string_view> excluded_roots) {
  MapBuilder builder(excluded_roots,
                     static_cast<std::size_t>(TRY(database.tree().remote_row_count())));
  TRY(database.tree().read_remote_tree(
      [&](const store::RemoteNodeView& node) { builder.add(node); }));
  return std::move(builder).finish();
}

std::span<const std::string_view> tree_exclusions(bool personal) {
  static constexpr std::array<std::string_view, 3> kPersonal = {
      kWorkFolderName, kPersonalRootExclusions[0], kPersonalRootExclusions[1]};
  static constexpr std::array<std::string_view, 1> kCompany = {kWorkFolderName};
  return personal ? std::span<const std::string_view>(kPersonal)
                  : std::span<const std::string_view>(kCompany);
}

RemoteItem remote_item(std::string_view path, const RemoteRecord& record) {
  return RemoteItem{
      .id = record.id,
      .parent_id = record.parent_id,
      .kind = std::string(to_text(record.kind)),
      .name = std::string(name_of(path)),
      .version_id = record.version_id,
      .sha256 = record.sha256 ? std::optional<std::string>(*record.sha256) : std::nullopt,
      .size = record.size};
}

}  // namespace ostrel::engine
