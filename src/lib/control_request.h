// Reading the control socket's requests: where a request line ends, and what it asks.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace ostrel::lib {

// A longer request line is answered with an error and the connection is closed.
inline constexpr size_t kMaxRequestLine = size_t{1} << 20;
// Deeper requests are refused before anything walks them (copies recurse per level).
inline constexpr size_t kMaxRequestNesting = 16;

struct ControlRequest {
  std::string cmd;
  Json args;  // as sent; an empty object when the request has none
};

// The length of the first line of `input` without its newline, or nothing while its newline
// has not come. Fails with the answer when that line is, or is bound to be, longer than
// kMaxRequestLine: what follows cannot be told apart from the rest of it, so the connection
// must be closed.
Result<std::optional<size_t>> request_line_length(std::string_view input);

// The request one line holds, or the text it is answered with: a line nested deeper than
// kMaxRequestNesting, or anything but an object with a string "cmd".
Result<ControlRequest> read_request(std::string_view line);

}  // namespace ostrel::lib
