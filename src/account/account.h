// Signing this computer in to an account and out of it: the token in the password store, the
// account's settings, the reset of the sync state when the account changes, and the status,
// backup and Safe moves that go with them. The command layer calls these; they block on the
// network and the password store. The device token never appears in a result or error text.
#pragma once

#include <optional>
#include <string>

#include "api/http_client.h"
#include "backup/backup_state.h"
#include "base/result.h"
#include "engine/shared.h"
#include "safe/safe_state.h"

namespace ostrel::account {

// What signing in and out change.
struct Parts {
  engine::Shared& engine;
  backup::BackupState& backup;
  safe::SafeState& safe;
};

struct LoginInput {
  std::string server;  // already checked and normalised
  std::string email;
  std::string password;
  std::optional<std::string> totp;
};

// Signs this computer in. A different account or server than the stored one resets the sync
// state of both databases and forgets the folder. The failure is the text the user sees
// ("need_totp" when the service wants the authenticator code).
Result<void> sign_in(const Parts& parts, const LoginInput& input, const std::string& device_name,
                     const api::HttpSettings& settings);

// Closes the Safe, removes this device from the account, deletes the token and resets the local
// sync state. Never fails: signing out works offline too.
void sign_out(const Parts& parts);

}  // namespace ostrel::account
