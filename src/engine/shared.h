// engine::Shared: the engine state that the engine thread, the commands and the
// backup thread share for the life of the process.
//
// Each part has its own lock, held for one short step: the current ApiClient, the
// status record, the wake sender (the databases lock themselves). No method holds
// two of them, and none is held across a network call (sign-out alone holds the
// client's lock across its device calls).
// Safe for concurrent use from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/api_client.h"
#include "api/current_client.h"
#include "base/looping_thread.h"
#include "base/published_record.h"
#include "base/result.h"
#include "base/wake_channel.h"
#include "engine/status.h"
#include "engine/tree_memory.h"
#include "platform/clock.h"
#include "platform/event_sink.h"
#include "platform/password_store.h"
#include "platform/trash.h"
#include "store/database.h"

namespace ostrel::engine {

// What lies outside the process, behind seams tests can replace. Each object
// outlives the Shared that refers to it.
struct Deps {
  platform::EventSink& events;
  platform::PasswordStore& passwords;
  platform::Trash& trash;
  platform::Clock& clock;
};

class Shared {
 public:
  Shared(Deps deps, std::shared_ptr<store::StateDatabase> state_db,
         std::shared_ptr<store::Database> company_db, std::optional<api::ApiClient> client,
         StatusRecord initial_status);
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  const Deps& deps() const { return deps_; }
  store::StateDatabase& state_db() const { return *state_db_; }
  store::Database& company_db() const { return *company_db_; }

  // The signed-in device's client: clone it, then work without the lock.
  api::CurrentClient& current_client() { return client_; }
  const api::CurrentClient& current_client() const { return client_; }

  // --- The status record ---

  // A copy.
  StatusRecord status() const { return status_.get(); }
  // Changes the record under its lock, then emits "status" with a copy (after
  // the lock is released).
  void update_status(const std::function<void(StatusRecord&)>& change) { status_.update(change); }

  // --- Waking the engine ---

  void set_wake_sender(std::optional<WakeChannel> sender) { wake_.set(std::move(sender)); }
  // Sends one wake signal when a sender is installed.
  void wake() const { wake_.wake(); }

  // --- Cycles ---

  // Held by the engine thread for the whole of one cycle.
  [[nodiscard]] std::unique_lock<std::mutex> cycle_lock() { return std::unique_lock(cycle_mutex_); }
  // Asks a running cycle to stop at its next check (breaking off a download), waits until it
  // has ended, and runs `work` while no cycle can start: what `work` changes (the sync folder,
  // the sync state) is never mixed with the writes of a cycle that began before it. What the
  // passes kept is let go. The cycle lock is taken before any other lock here.
  void with_cycles_stopped(const std::function<void()>& work);

  // What the last pass over the tree of `database` (one of the two above) kept for the next;
  // null for any other database.
  TreeMemory* tree_memory(const store::Database& database);

  // Set by the user's pause or by the mass-change guard.
  std::atomic<bool> paused{false};
  // Non-zero while with_cycles_stopped waits or works; passes read it like the paused flag.
  std::atomic<int> stop_requested{0};
  // Set by allow_mass_change; lasts until restart.
  std::atomic<bool> mass_change_allowed{false};

 private:
  Deps deps_;
  const std::shared_ptr<store::StateDatabase> state_db_;
  const std::shared_ptr<store::Database> company_db_;

  api::CurrentClient client_;

  PublishedRecord<StatusRecord> status_;

  std::mutex cycle_mutex_;

  TreeMemory personal_memory_;
  TreeMemory company_memory_;

  WakeSlot wake_;
};

}  // namespace ostrel::engine
