// The remote path map: a disk tree's mirror (the `remote` table) turned into relative
// paths, the form a pass compares with the local folder and the entries.
//
// A node gets a path only when every node above it is a live folder of the mirror that holds its
// own path (not one a file took), the chain holds at most kMaxPathNames names, and every name in
// it is a safe single component
// (not empty, not "." or "..", no "/" and no NUL byte) that the computer can hold (at most
// kMaxNameBytes) and that the local scan does not ignore. Otherwise the node and its whole
// subtree stay out, so no server-sent name can ever point outside the root, and nothing the
// scan never lists is downloaded or missed.
// Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/name_rules.h"
#include "base/result.h"
#include "engine/left_out.h"
#include "engine/tree_views.h"
#include "store/database.h"
#include "store/rows.h"

namespace ostrel::engine {

inline constexpr std::size_t kMaxPathNames = 256;

struct RemoteTree {
  RemotePathMap paths;
  // Nodes left out because their own name is longer than the computer can hold.
  std::size_t too_long_names = 0;
  // The paths nodes would have below a file (or a node of another kind), which leave them out;
  // their own subtrees are left out unnamed.
  std::vector<std::string> without_place;
  // What the user keeps out of sync, already taken out of `paths` (see left_out.h).
  LeftOut left_out;
};

// The map of `nodes` (live rows, in the order given: of two nodes on one path the later
// wins), without every path equal to one of `excluded_roots` or below one.
RemoteTree build_remote_path_map(const std::vector<store::RemoteNode>& nodes,
                                 std::span<const std::string_view> excluded_roots);

// The same over the live rows of `database` (in the order of their ids); fails with the
// database's error text.
Result<RemoteTree> build_remote_path_map(store::Database& database,
                                         std::span<const std::string_view> excluded_roots);

// The top-level paths a tree's map leaves out: the engine's working folder, and in the personal
// tree the company's root and the computers' backups.
std::span<const std::string_view> tree_exclusions(bool personal);

// A remote node as the transfers take it, owning its texts.
struct RemoteItem {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string kind;
  std::string name;
  std::optional<std::int64_t> version_id;
  std::optional<std::string> sha256;
  std::int64_t size = 0;

  bool operator==(const RemoteItem&) const = default;
};

// The item of the node the map holds at `path`.
RemoteItem remote_item(std::string_view path, const RemoteRecord& record);

}  // namespace ostrel::engine
