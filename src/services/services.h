// What sync, backup, the Safe and updates share for the life of the process, below all of
// them: what lies outside the process (events, clock, secret store, trash), the two databases
// and the signed-in device's client. Nothing here belongs to one of them: the engine's status,
// cycles and kept tables stay in the engine.
//
// Safe for concurrent use from any thread: the databases and the client lock themselves.
#pragma once

#include <memory>
#include <optional>

#include "api/api_client.h"
#include "api/current_client.h"
#include "platform/clock.h"
#include "platform/event_sink.h"
#include "platform/password_store.h"
#include "platform/trash.h"
#include "store/database.h"

namespace ostrel::services {

// What lies outside the process, behind seams tests can replace. Each object outlives the
// Services that refer to it.
struct Deps {
  platform::EventSink& events;
  platform::PasswordStore& passwords;
  platform::Trash& trash;
  platform::Clock& clock;
};

class Services {
 public:
  Services(Deps deps, std::shared_ptr<store::StateDatabase> state_db,
           std::shared_ptr<store::Database> company_db, std::optional<api::ApiClient> client);
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  const Deps& deps() const { return deps_; }
  platform::EventSink& events() const { return deps_.events; }
  platform::Clock& clock() const { return deps_.clock; }

  // state.db: the settings, the personal tree and the backup sources.
  store::StateDatabase& state_db() const { return *state_db_; }
  // company.db: the company tree.
  store::Database& company_db() const { return *company_db_; }

  // The signed-in device's client: clone it, then work without the lock.
  api::CurrentClient& current_client() { return client_; }
  const api::CurrentClient& current_client() const { return client_; }

 private:
  Deps deps_;
  const std::shared_ptr<store::StateDatabase> state_db_;
  const std::shared_ptr<store::Database> company_db_;
  api::CurrentClient client_;
};

}  // namespace ostrel::services
