// Fetching the Safe's keys record from the disk.
#pragma once

#include <optional>

#include <tl/expected.hpp>

#include "api/api_client.h"
#include "api/api_error.h"
#include "vault/unlock.h"

namespace ostrel::safe {

// GET /vault: the record, or nothing when the Safe is not switched on for the account
// (the reply is null). A reply that is neither fails as undecodable (Network). Blocking.
tl::expected<std::optional<vault::VaultKeys>, api::ApiError> fetch_vault_keys(
    const api::ApiClient& client);

}  // namespace ostrel::safe
