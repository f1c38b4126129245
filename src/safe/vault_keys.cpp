/*
 * Sends GET /vault and returns the transport error, no record for a JSON null body, or the decoded
 * keys.
 */
#include "safe/vault_keys.h"

#include "api/json_record.h"

namespace ostrel::safe {

tl::expected<std::optional<vault::VaultKeys>, api::ApiError> fetch_vault_keys(
    const api::ApiClient& client) {
  auto reply = client.send(client.request(api::Method::Get, "/vault"));
  if (!reply) return tl::unexpected(std::move(reply).error());
  // accept is checked first, so parse never throws on a body that is not JSON.
  if (nlohmann::json::accept(reply->body) && nlohmann::json::parse(reply->body).is_null()) {
    return std::nullopt;
  }
  return api::decode<vault::VaultKeys>(reply->body).map([](vault::VaultKeys keys) {
    return std::optional<vault::VaultKeys>(std::move(keys));
  });
}

}  // namespace ostrel::safe
