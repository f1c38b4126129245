#include "base/node_kind.h"

namespace ostrel {

std::string_view to_text(NodeKind kind) {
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

NodeKind node_kind_from(std::string_view text) {
  if (text == to_text(NodeKind::file)) return NodeKind::file;
  if (text == to_text(NodeKind::folder)) return NodeKind::folder;
  return NodeKind::other;
}

}  // namespace ostrel
