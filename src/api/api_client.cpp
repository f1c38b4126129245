/*
 * Builds an ApiClient from a typed address and a token, and turns service paths into authorised
 * requests under the /api/v1 prefix.
 */
#include "api/api_client.h"

#include <fmt/format.h>

#include "base/text.h"

namespace ostrel::api {

std::string normalize_server(std::string_view typed) {
  typed = trim_space(typed);
  while (!typed.empty() && typed.back() == '/') typed.remove_suffix(1);
  return std::string(typed);
}

std::string api_url(std::string_view server, std::string_view path) {
  // Example: server "host", path "/files?x=1" gives "host/api/v1/files?x=1".
  return fmt::format("{}/api/v1{}", server, path);
}

Result<ApiClient> ApiClient::create(std::string_view server, std::string token,
                                    HttpSettings settings) {
  auto http = TRY(HttpClient::create(settings));
  return ApiClient(normalize_server(server), std::move(token), std::move(http));
}

Request ApiClient::request(Method method, std::string_view path, Body body, Timing timing) const {
  return Request{method, api_url(server_, path), token_, std::move(body), timing};
}

}  // namespace ostrel::api
