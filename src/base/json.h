// The JSON type of the command surface and the events: keys keep the order in
// which they were written, because some records promise an order.
#pragma once

#include <nlohmann/json.hpp>

namespace ostrel {
using Json = nlohmann::ordered_json;
}  // namespace ostrel
