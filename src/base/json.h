// The JSON type of the command surface and the events: keys keep the order in
// which they were written, because some records promise an order.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace ostrel {
using Json = nlohmann::ordered_json;

enum class JsonDefect { Malformed, TooDeep };

// A parser callback for text from outside: once a container opens `max_depth` levels down it
// sets `too_deep` and keeps nothing more, so nothing deeper is ever built (for a parse that
// keeps the parser's own error texts; else parse_outside_json).
template <class AnyJson>
auto nesting_limit(size_t max_depth, bool& too_deep) {
  return [&too_deep, max_depth](int depth, typename AnyJson::parse_event_t event, AnyJson&) {
    const bool opens = event == AnyJson::parse_event_t::object_start ||
                       event == AnyJson::parse_event_t::array_start;
    if (opens && static_cast<size_t>(depth) >= max_depth) too_deep = true;
    return !too_deep;
  };
}

// Parses text that came from outside the process. A value nested deeper than
// `max_depth` containers is refused without being built: copying or printing a
// value recurses once per level, so one deep line could exhaust the stack.
tl::expected<Json, JsonDefect> parse_outside_json(std::string_view text, size_t max_depth);

}  // namespace ostrel
