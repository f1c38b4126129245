/*
 * Holds the update record and the pending update for the threads that use them. The record lives
 * in a PublishedRecord whose callback emits the update event with the record's JSON after each
 * change. The pending update sits behind its own mutex, so the check can test and fill it, and an
 * install can take it, without touching the record's lock.
 */
#include "updates/update_state.h"

namespace ostrel::updates {

Json UpdateRecord::to_json() const {
  Json out;
  out["current"] = current;
  out["available"] = available ? Json(*available) : Json(nullptr);
  out["ready"] = ready;
  out["installing"] = installing;
  out["error"] = error;
  out["manual"] = manual;
  return out;
}

namespace {

UpdateRecord first_record(std::string current) {
  UpdateRecord record;
  record.current = std::move(current);
  return record;
}

}  // namespace

// The record's callback captures `this` and reads `events_`, which is initialised before `record_`
// because it is declared first.
UpdateState::UpdateState(platform::EventSink& events, std::string current,
                         std::shared_ptr<UpdateFacility> facility)
    : events_(events),
      facility_(std::move(facility)),
      record_(first_record(std::move(current)),
              [this](const UpdateRecord& copy) { events_.emit("update", copy.to_json()); }) {}

bool UpdateState::has_pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.has_value();
}

void UpdateState::set_pending(PendingUpdate pending) {
  std::lock_guard lock(pending_mutex_);
  pending_ = std::move(pending);
}

// exchange hands the update out and leaves the slot empty in one locked step, so a second taker
// gets nothing.
std::optional<PendingUpdate> UpdateState::take_pending() {
  std::lock_guard lock(pending_mutex_);
  return std::exchange(pending_, std::nullopt);
}

}  // namespace ostrel::updates
