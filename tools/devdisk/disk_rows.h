// Reading node rows; shared by the disk's implementation files only.
#pragma once

#include "devdisk/db.h"
#include "devdisk/devdisk.h"

namespace ostrel::devdisk {

// Column list that `read_node` expects, in this order.
inline constexpr const char* kNodeColumns =
    "id, tree_kind, owner, parent_id, kind, name, version_id, sha256, size, deleted, seq, "
    "updated_at";

NodeInfo read_node(const Statement& row);

}  // namespace ostrel::devdisk
