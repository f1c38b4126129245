/*
 * Maps a failed reply's status to an ApiError kind, taking the message from the body's JSON
 * "detail" for the kinds that carry one.
 */
#include "api/reply_check.h"

#include <nlohmann/json.hpp>

namespace ostrel::api {

std::string detail_of(std::string_view body) {
  // Parsing without exceptions turns bad JSON into a discarded value, which is not an object and
  // so falls back to kNoDetailText.
  const auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    const auto detail = parsed.find("detail");
    if (detail != parsed.end() && detail->is_string()) return detail->get<std::string>();
  }
  return std::string(kNoDetailText);
}

ApiError error_for_reply(long status, std::string_view body) {
  switch (status) {
    case 401:
      return ApiError::unauthorized();
    case 428:
      return ApiError::need_code();
    case 409:
      return ApiError::conflict(detail_of(body));
    case 403:
      return ApiError::forbidden(detail_of(body));
    default:
      // Every other status, for example 400, 404 or 500, is a server error that keeps its status.
      return ApiError::server(detail_of(body), status);
  }
}

}  // namespace ostrel::api
