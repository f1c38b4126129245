/*
 * Maps NodeKind to and from the service's texts through one table; an unknown text reads as other.
 */
#include "base/node_kind.h"

#include "base/enum_texts.h"

namespace ostrel {
namespace {

// other has no row, so to_text gives it an empty text.
constexpr EnumTexts<NodeKind, 2> kNodeKindTexts = {{
    {NodeKind::file, "file"},
    {NodeKind::folder, "folder"},
}};

}  // namespace

std::string_view to_text(NodeKind kind) { return text_of(kNodeKindTexts, kind); }

NodeKind node_kind_from(std::string_view text) {
  return value_of(kNodeKindTexts, text).value_or(NodeKind::other);
}

}  // namespace ostrel
