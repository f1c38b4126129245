/*
 * Builds the login body and sends the login on an HttpClient of its own, and runs the device and
 * confirmation calls through ApiClient. Confirmation replies are passed on as raw JSON objects;
 * the only check is that they are objects. Confirmation ids are percent-encoded so they fill one
 * path segment. current_device_id and confirmation_completed read these raw replies and give
 * nothing or false for any unexpected shape.
 */
#include "api/session.h"

#include <curl/curl.h>

#include <cstdint>

#include <fmt/format.h>

#include "base/c_handle.h"
#include "base/text.h"

namespace ostrel::api {
namespace {

// A path segment taken from outside (a confirmation id) must not change the path.
std::string escape_segment(std::string_view segment) {
  // Every byte except letters, digits and "-._~" is percent-encoded, so "a/b" becomes "a%2Fb". The
  // null handle is allowed by libcurl for this call.
  CHandle<char, curl_free> escaped(
      curl_easy_escape(nullptr, segment.data(), static_cast<int>(segment.size())));
  if (!escaped) return {};
  return escaped.get();
}

// A Confirmation is passed on as the service sent it; it only has to be an object.
tl::expected<Json, ApiError> confirmation_from(Response&& response) {
  // Parsed without exceptions: bad JSON and a non-object both become Network errors, the second
  // naming the JSON type found.
  Json value = Json::parse(response.body, nullptr, false);
  if (value.is_discarded()) return tl::unexpected(ApiError::network("invalid JSON"));
  if (!value.is_object()) {
    return tl::unexpected(ApiError::network(
        fmt::format("confirmation: object expected, found {}", value.type_name())));
  }
  return value;
}

}  // namespace

void from_json(const nlohmann::json& j, Account& account) {
  read_key(j, "email", account.email);
  read_key(j, "name", account.name);
  read_key(j, "totp_enabled", account.totp_enabled);
}

void from_json(const nlohmann::json& j, LoginResult& result) {
  read_key(j, "token", result.token);
  read_key(j, "user", result.user);
}

nlohmann::json login_body(const LoginRequest& request) {
  nlohmann::json totp = nullptr;
  // A totp that trim_space leaves empty is sent as null; any other goes as typed, its spaces
  // included. Only the email is trimmed.
  if (request.totp && !trim_space(*request.totp).empty()) totp = *request.totp;
  return {{"email", std::string(trim_space(request.email))},
          {"password", request.password},
          {"totp", totp},
          {"name", request.device_name},
          {"platform", "linux"}};
}

tl::expected<LoginResult, ApiError> device_login(std::string_view server,
                                                 const LoginRequest& request,
                                                 HttpSettings settings) {
  // A client built from `settings` for this call alone, which sends no Authorization. A failure to
  // build it is reported as Network with its text.
  auto http = HttpClient::create(settings);
  if (!http) return tl::unexpected(ApiError::network(http.error().text));
  Request call{Method::Post, api_url(server, "/devices/login"), {}, JsonBody{login_body(request)}};
  // Only a successful reply is decoded; a send error passes through unchanged.
  return http->send(call).and_then(
      [](Response&& response) { return decode<LoginResult>(response.body); });
}

tl::expected<Json, ApiError> request_delete(const ApiClient& client,
                                            std::span<const std::int64_t> node_ids) {
  // Built as an array, so an empty span sends [] rather than null.
  nlohmann::json ids = nlohmann::json::array();
  for (std::int64_t id : node_ids) ids.push_back(id);
  nlohmann::json body = {{"kind", "delete"}, {"node_ids", std::move(ids)}};
  return client.send(client.request(Method::Post, "/confirmations", JsonBody{std::move(body)}))
      .and_then(confirmation_from);
}

tl::expected<Json, ApiError> submit_factor(const ApiClient& client, std::string_view id,
                                           std::string_view factor, std::string_view code) {
  nlohmann::json body = {{"factor", factor}, {"code", code}};
  std::string path = fmt::format("/confirmations/{}/factors", escape_segment(id));
  return client.send(client.request(Method::Post, path, JsonBody{std::move(body)}))
      .and_then(confirmation_from);
}

tl::expected<void, ApiError> cancel_confirmation(const ApiClient& client, std::string_view id) {
  std::string path = fmt::format("/confirmations/{}/cancel", escape_segment(id));
  // Any 2xx reply counts; its body is dropped.
  return client.send(client.request(Method::Post, path)).map([](Response&&) {});
}

tl::expected<nlohmann::json, ApiError> list_devices(const ApiClient& client) {
  return client.fetch<nlohmann::json>(Method::Get, "/devices");
}

tl::expected<void, ApiError> remove_device(const ApiClient& client, std::int64_t id) {
  return client.send(client.request(Method::Delete, fmt::format("/devices/{}", id)))
      .map([](Response&&) {});
}

std::optional<std::int64_t> current_device_id(const nlohmann::json& devices) {
  if (!devices.is_array()) return std::nullopt;
  for (const auto& device : devices) {
    // Elements that are not objects, or whose "current" is missing, not boolean or false, are
    // skipped.
    const bool current = device.is_object() && device.contains("current") &&
                         device["current"].is_boolean() && device["current"].get<bool>();
    if (!current) continue;
    const auto id = device.find("id");
    // The first current element decides. A non-integer id gives nothing even if a later element is
    // also current.
    if (id == device.end() || !id->is_number_integer()) return std::nullopt;
    // An unsigned id above INT64_MAX, such as 9223372036854775808, would not fit the result and
    // gives nothing.
    if (id->is_number_unsigned() &&
        id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return id->get<std::int64_t>();
  }
  return std::nullopt;
}

bool confirmation_completed(const Json& confirmation) {
  if (!confirmation.is_object()) return false;
  const auto state = confirmation.find("state");
  // A missing "state", a non-string one, or any other text gives false.
  return state != confirmation.end() && state->is_string() && *state == "completed";
}

}  // namespace ostrel::api
