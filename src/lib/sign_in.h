// The commands `login` and `logout` (over the account module, after the address check) and
// the deletion confirmations `submit_factor` and `cancel_confirmation`.
//
// They run on the command thread, one at a time, and block it on the network and
// the password store. The device token never appears in a result or error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/http_client.h"
#include "base/result.h"
#include "lib/app_state.h"
#include "lib/command_dispatcher.h"

namespace ostrel::lib {

inline constexpr const char* kBadAddressText = "Адрес диска должен начинаться с https://";

// The typed address trimmed and without trailing "/", when it starts with
// "https://", or is plain "http://" to exactly the host 127.0.0.1 (any port, no
// user part). Otherwise kBadAddressText.
Result<std::string> check_server_address(std::string_view typed);

// The host name made into valid UTF-8 and cut to its first 100 characters.
std::string device_name_from(std::string_view host_name);

struct LoginInput {
  std::string server;
  std::string email;
  std::string password;
  std::optional<std::string> totp;
};

// Signs this computer in. A different account or server than the stored one
// resets the sync state of both databases and forgets the folder. Null, or the
// text the user sees ("need_totp" when the service wants the authenticator code).
CommandResult login(const AppState& app, const LoginInput& input, const std::string& device_name,
                    api::HttpSettings settings = {});

// Closes the Safe, removes this device from the account, deletes the token and
// resets the local sync state. Never fails.
CommandResult logout(const AppState& app);

// The updated Confirmation; wakes the engine when it is "completed".
CommandResult submit_factor(const AppState& app, const std::string& id, const std::string& factor,
                            const std::string& code);

// Cancels on the service when a device is signed in; never fails.
CommandResult cancel_confirmation(const AppState& app, const std::string& id);

}  // namespace ostrel::lib
