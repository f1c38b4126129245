// A test's devdisk holding two accounts: alice ("alice-pass") and bob ("bob-pass").
#pragma once

#include <memory>
#include <stdexcept>
#include <utility>

#include "devdisk/devdisk.h"

namespace ostrel::testing {

struct TwoAccounts {
  std::unique_ptr<devdisk::Server> disk;
  devdisk::Id alice = 0;
  devdisk::Id bob = 0;
};

// Throws when the devdisk does not start: the test cannot go on without it.
inline TwoAccounts start_two_accounts() {
  auto server = devdisk::Server::start({});
  if (!server) throw std::runtime_error("devdisk: " + server.error().text);
  TwoAccounts made{std::move(*server)};
  made.alice = made.disk->create_account("alice@example.com", "alice-pass", "Алиса").value();
  made.bob = made.disk->create_account("bob@example.com", "bob-pass", "Боб").value();
  return made;
}

}  // namespace ostrel::testing
