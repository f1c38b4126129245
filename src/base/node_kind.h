// A node's kind, as the disk service and both trees know it.
#pragma once

#include <cstdint>
#include <string_view>

namespace ostrel {

// The service names a kind "file" or "folder"; any other text is `other`, which the sync
// leaves alone.
enum class NodeKind : std::uint8_t { file, folder, other };

// "file" or "folder"; an empty text for `other`.
std::string_view to_text(NodeKind kind);
NodeKind node_kind_from(std::string_view text);

}  // namespace ostrel
