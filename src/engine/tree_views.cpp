/*
 * Converts node kinds to and from their text names; any unrecognised text becomes other, and other
 * converts back to an empty view.
 */
#include "engine/tree_views.h"

namespace ostrel::engine {

NodeKind node_kind(std::string_view text) {
  if (text == "file") return NodeKind::file;
  if (text == "folder") return NodeKind::folder;
  return NodeKind::other;
}

std::string_view kind_text(NodeKind kind) {
  switch (kind) {
    case NodeKind::file:
      return "file";
    case NodeKind::folder:
      return "folder";
    case NodeKind::other:
      break;
  }
  return {};
}

}  // namespace ostrel::engine
