// The common start of the Safe commands that work inside the Safe: the client, then
// the key. Internal to the safe module.
#pragma once

#include "api/api_client.h"
#include "api/api_error.h"
#include "safe/commands.h"

namespace ostrel::safe {

struct Session {
  api::ApiClient client;
  SafeAccess access;
};

// "Требуется вход" without a signed-in client, kClosedText without an open Safe; a use
// of the Safe otherwise.
inline Result<Session> begin_session(const SafeDeps& deps) {
  auto client = TRY(deps.client.clone());
  auto access = TRY(deps.state.use());
  return Session{std::move(client), std::move(access)};
}

// A failed disk call as the command reports it.
inline tl::unexpected<Error> disk_failure(const api::ApiError& error) {
  return fail(error.ui_text());
}

}  // namespace ostrel::safe
