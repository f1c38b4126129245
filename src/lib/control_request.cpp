/*
 * Splits control-socket input into lines and parses one line into a command name and its
 * arguments.
 */
#include "lib/control_request.h"

#include <fmt/format.h>

namespace ostrel::lib {

Result<std::optional<size_t>> request_line_length(std::string_view input) {
  size_t end = input.find('\n');
  // The limit is 1 MiB, 1048576 bytes. A line of exactly that many bytes before its newline
  // passes, while one byte more fails. An unfinished buffer already over the limit also fails.
  if ((end == std::string_view::npos && input.size() > kMaxRequestLine) ||
      (end != std::string_view::npos && end > kMaxRequestLine)) {
    return fail(
        fmt::format("Слишком длинный запрос: больше {} МиБ в одной строке", kMaxRequestLine >> 20));
  }
  if (end == std::string_view::npos) return std::nullopt;
  return end;
}

Result<ControlRequest> read_request(std::string_view line) {
  auto message = parse_outside_json(line, kMaxRequestNesting);
  if (!message && message.error() == JsonDefect::TooDeep) {
    return fail(
        fmt::format("Слишком глубокая вложенность запроса: больше {} уровней", kMaxRequestNesting));
  }
  const auto cmd = message ? message->find("cmd") : Json::iterator{};
  if (!message || !message->is_object() || cmd == message->end() || !cmd->is_string()) {
    return fail("ожидался объект {\"cmd\": ..., \"args\": {...}}");
  }
  ControlRequest request{cmd->get<std::string>(), Json::object()};
  // args is kept as sent, whatever its type; check_args later rejects anything but an object or
  // null.
  if (auto args = message->find("args"); args != message->end()) request.args = std::move(*args);
  return request;
}

}  // namespace ostrel::lib
