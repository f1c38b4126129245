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

UpdateState::UpdateState(platform::EventSink& events, std::string current,
                         std::shared_ptr<UpdateFacility> facility)
    : events_(events), facility_(std::move(facility)) {
  record_.current = std::move(current);
}

UpdateRecord UpdateState::record() const {
  std::lock_guard lock(record_mutex_);
  return record_;
}

void UpdateState::update(const std::function<void(UpdateRecord&)>& change) {
  UpdateRecord copy;
  {
    std::lock_guard lock(record_mutex_);
    change(record_);
    copy = record_;
  }
  events_.emit("update", copy.to_json());
}

bool UpdateState::has_pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.has_value();
}

void UpdateState::set_pending(PendingUpdate pending) {
  std::lock_guard lock(pending_mutex_);
  pending_ = std::move(pending);
}

std::optional<PendingUpdate> UpdateState::take_pending() {
  std::lock_guard lock(pending_mutex_);
  return std::exchange(pending_, std::nullopt);
}

}  // namespace ostrel::updates
