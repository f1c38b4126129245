// Request and reply helpers shared by the API, admin and web handlers.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "devdisk/devdisk.h"

namespace ostrel::devdisk {

void reply_json(httplib::Response& res, int status, const nlohmann::json& body);
// {"detail": …} with the refusal's status.
void reply_refusal(httplib::Response& res, const Refusal& refusal);

// Strict decimal signed 64-bit integer, optional leading sign.
std::optional<std::int64_t> parse_int64(std::string_view text);
// A path parameter of the route's regex, as an id; 404 when it is not one.
Outcome<Id> id_param(const httplib::Request& req, std::size_t index);

// The request body as a JSON object (an empty body counts as {}).
Outcome<nlohmann::json> body_object(const httplib::Request& req);
// Typed fields of a JSON object; a present value of the wrong type is a 400.
Outcome<std::string> required_text(const nlohmann::json& object, const char* key);
Outcome<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key);
Outcome<std::optional<std::int64_t>> optional_int(const nlohmann::json& object, const char* key);
Outcome<bool> flag(const nlohmann::json& object, const char* key, bool fallback);

// A query parameter as an integer: none when absent, 400 when malformed.
Outcome<std::optional<std::int64_t>> int_query(const httplib::Request& req, const char* key);

// Text made safe for HTML element content and attribute values.
std::string html_escape(std::string_view text);

}  // namespace ostrel::devdisk
