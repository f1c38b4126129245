// The update state: the update record that `update_state` returns and the "update" event
// carries, the pending update (downloaded, not yet installed) and the facility that does the
// work. Safe for concurrent use from any thread; the record and the pending update each have
// their own lock, held only to read or change them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/published_record.h"
#include "platform/event_sink.h"
#include "updates/update_facility.h"

namespace ostrel::updates {

struct UpdateRecord {
  std::string current;
  std::optional<std::string> available;
  bool ready = false;
  bool installing = false;
  std::string error;
  bool manual = false;

  // Keys in the record's order; an absent `available` as null.
  Json to_json() const;
};

// A downloaded update with its package.
struct PendingUpdate {
  Update update;
  PackageFile package;
};

// Ends the program and starts the installed version; returns only on failure, or once the
// restart has been handed to whoever performs it.
using Restart = std::function<Result<void>()>;

class UpdateState {
 public:
  // `current` is the running program's version. `facility` is used from the update thread
  // and the command thread.
  UpdateState(platform::EventSink& events, std::string current,
              std::shared_ptr<UpdateFacility> facility);
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

  // A copy.
  UpdateRecord record() const { return record_.get(); }
  // Changes the record under its lock, then emits "update" with a copy.
  void update(const std::function<void(UpdateRecord&)>& change) { record_.update(change); }

  bool has_pending() const;
  void set_pending(PendingUpdate pending);
  // Empties the slot: of two callers at once, only one gets the update.
  std::optional<PendingUpdate> take_pending();

  UpdateFacility& facility() const { return *facility_; }

  // How a successful installation ends: the facility's restart at once, unless a host has set
  // its own (which stops the program in order first). Set before the update thread starts.
  void set_restart(Restart restart) { restart_ = std::move(restart); }
  Result<void> restart() const { return restart_ ? restart_() : facility_->restart(); }

 private:
  platform::EventSink& events_;
  const std::shared_ptr<UpdateFacility> facility_;
  Restart restart_;

  PublishedRecord<UpdateRecord> record_;

  mutable std::mutex pending_mutex_;
  std::optional<PendingUpdate> pending_;  // guarded by pending_mutex_
};

}  // namespace ostrel::updates
