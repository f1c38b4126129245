// The three views a pass has of one tree, each a table keyed by relative path: what the server
// holds (the remote path map), what was last in sync (the entries) and what the folder holds (the
// local listing). Records are small and fixed in size; their texts lie in their table's arena.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/compact_optional.h"
#include "base/node_kind.h"
#include "base/rooted_dir.h"
#include "engine/path_table.h"
#include "store/rows.h"

namespace ostrel::engine {

// The records below come a million to a table in a large tree: their optional fields are the
// packed kinds of base/compact_optional.h.

// One live node on the server. Its name is the last name of its path.
struct RemoteRecord {
  std::int64_t id = 0;
  OptionalNumber parent_id{};
  NodeKind kind = NodeKind::other;
  OptionalNumber version_id{};
  OptionalText sha256{};  // as the server sent it, kept by the map
  std::int64_t size = 0;

  bool operator==(const RemoteRecord&) const = default;
};
static_assert(sizeof(RemoteRecord) == 56);

// The last synced state of one local path (a row of `entries`).
struct EntryRecord {
  std::int64_t node_id = 0;
  NodeKind kind = NodeKind::other;
  OptionalNumber version_id{};
  OptionalText sha256{};  // kept by the table
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
  bool missing = false;
  bool restore = false;

  bool operator==(const EntryRecord&) const = default;
};
static_assert(sizeof(EntryRecord) == 64);

// One directory entry found by the local scan.
struct LocalItem {
  std::int64_t size = 0;   // 0 for a directory
  std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
  bool is_dir = false;
  std::uint64_t inode = 0;  // tells a file replaced since the scan from the one seen

  bool operator==(const LocalItem&) const = default;
};

// The file as the scan saw it, to tell later whether it is still the same.
inline FileIdentity identity_of(const LocalItem& item) {
  return FileIdentity{.size = item.size,
                      .mtime = item.mtime,
                      .inode = item.inode,
                      .is_regular = !item.is_dir,
                      .is_dir = item.is_dir};
}

using RemotePathMap = PathTable<RemoteRecord>;
using EntryTable = PathTable<EntryRecord>;
using LocalListing = PathTable<LocalItem>;

}  // namespace ostrel::engine
