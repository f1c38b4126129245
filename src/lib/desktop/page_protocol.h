// What the page and the host say to each other, as text: the page posts
// {"cmd": name, "args": {...}} through the message handler "ipc" and gets the result or
// the rejection text back as the answer to that message; the host hands events to the
// page as the window event "ostrel-event" with {event, payload}. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/json.h"

namespace ostrel::lib::desktop {

inline constexpr const char* kMessageHandler = "ipc";
inline constexpr const char* kPageEvent = "ostrel-event";
inline constexpr const char* kBadMessageText = "Неверное сообщение: нужны cmd и args";

struct PageCall {
  std::string cmd;
  Json args;  // an object
};

// The page's message as JSON text: an object with a text `cmd` and an object `args`
// (an absent `args` counts as none). kBadMessageText otherwise.
tl::expected<PageCall, std::string> parse_page_call(std::string_view json_text);

// Whether `uri` is a page of the UI (its scheme, its host, a path), the only pages whose
// messages are taken.
bool is_ui_address(std::string_view uri);

// The script that delivers one event to the page.
std::string event_script(std::string_view event, const Json& payload);

}  // namespace ostrel::lib::desktop
