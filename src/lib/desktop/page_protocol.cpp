/*
 * Parses the page's posted text into a command and its arguments, tells UI pages from others by
 * their address, and builds the script that delivers one event to the page; the functions keep no
 * state.
 */
#include "lib/desktop/page_protocol.h"

#include "lib/desktop/embedded_files.h"

namespace ostrel::lib::desktop {

tl::expected<PageCall, std::string> parse_page_call(std::string_view json_text) {
  // With exceptions off, malformed text parses to a discarded value, which is not an object and so
  // is rejected below.
  Json message = Json::parse(json_text, nullptr, false);
  if (!message.is_object()) return tl::unexpected(std::string(kBadMessageText));
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return tl::unexpected(std::string(kBadMessageText));
  }
  Json args = Json::object();
  if (const auto given = message.find("args"); given != message.end()) {
    if (!given->is_object()) return tl::unexpected(std::string(kBadMessageText));
    args = std::move(*given);
  }
  return PageCall{cmd->get<std::string>(), std::move(args)};
}

bool is_ui_address(std::string_view uri) {
  // A path must follow the origin, so the bare origin, or the origin continued by more host
  // characters, is refused.
  return uri.starts_with(kUiOrigin) && uri.size() > kUiOrigin.size() &&
         uri[kUiOrigin.size()] == '/';
}

std::string event_script(std::string_view event, const Json& payload) {
  const Json detail = {{"event", event}, {"payload", payload}};
  // JSON text is a valid script expression, line separators included.
  return std::string("window.dispatchEvent(new CustomEvent(\"") + kPageEvent +
         "\", {detail: " + detail.dump(-1, ' ', false, Json::error_handler_t::replace) + "}));";
}

}  // namespace ostrel::lib::desktop
