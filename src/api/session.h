// Signing a device in, the device list, and the confirmations the service asks for
// before it deletes anything.
//
// Every call blocks its thread until the reply or a time-out; any thread may call.
// The device token appears in no error text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "api/api_client.h"
#include "api/api_error.h"
#include "api/http_client.h"
#include "base/json.h"

namespace ostrel::api {

struct Account {
  std::string email;
  std::string name;  // the account holder's display name
  bool totp_enabled = false;
};
void from_json(const nlohmann::json& j, Account& account);

struct LoginResult {
  std::string token;
  Account user;
};
void from_json(const nlohmann::json& j, LoginResult& result);

struct LoginRequest {
  std::string email;                // trimmed before sending
  std::string password;             // sent exactly as typed
  std::optional<std::string> totp;  // sent as typed unless absent or blank (then null)
  std::string device_name;
};

// The JSON body of the login call.
nlohmann::json login_body(const LoginRequest& request);

// POST "{server}/api/v1/devices/login" without Authorization, on a freshly built
// client. `server` is the already checked and cleaned address.
tl::expected<LoginResult, ApiError> device_login(std::string_view server,
                                                 const LoginRequest& request,
                                                 HttpSettings settings = {});

// POST /confirmations {"kind": "delete", "node_ids": [...]}; the Confirmation as
// the service sent it.
tl::expected<Json, ApiError> request_delete(const ApiClient& client,
                                            std::span<const std::int64_t> node_ids);
// POST /confirmations/{id}/factors; the updated Confirmation.
tl::expected<Json, ApiError> submit_factor(const ApiClient& client, std::string_view id,
                                           std::string_view factor, std::string_view code);
// POST /confirmations/{id}/cancel; the reply body is not read.
tl::expected<void, ApiError> cancel_confirmation(const ApiClient& client, std::string_view id);

// GET /devices, the reply as it came (any JSON value).
tl::expected<nlohmann::json, ApiError> list_devices(const ApiClient& client);
// DELETE /devices/{id}.
tl::expected<void, ApiError> remove_device(const ApiClient& client, std::int64_t id);

// The id of the calling device in a device list: the first element whose "current"
// is true, when its "id" is an integer. Nothing for anything else.
std::optional<std::int64_t> current_device_id(const nlohmann::json& devices);

// Whether a Confirmation's "state" is "completed".
bool confirmation_completed(const Json& confirmation);

}  // namespace ostrel::api
