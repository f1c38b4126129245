#include "base/json.h"

namespace ostrel {

tl::expected<Json, JsonDefect> parse_outside_json(std::string_view text, size_t max_depth) {
  bool too_deep = false;
  // The parser itself keeps its own stack; once too deep, nothing more is kept.
  Json value = Json::parse(text, nesting_limit<Json>(max_depth, too_deep), false);
  if (too_deep) return tl::unexpected(JsonDefect::TooDeep);
  if (value.is_discarded()) return tl::unexpected(JsonDefect::Malformed);
  return value;
}

}  // namespace ostrel
