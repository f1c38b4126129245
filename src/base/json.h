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

// Parses text that came from outside the process. A value nested deeper than
// `max_depth` containers is refused without being built: copying or printing a
// value recurses once per level, so one deep line could exhaust the stack.
tl::expected<Json, JsonDefect> parse_outside_json(std::string_view text, size_t max_depth);

}  // namespace ostrel
