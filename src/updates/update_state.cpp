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

UpdateRecord UpdateState::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void UpdateState::update(const std::function<void(UpdateRecord&)>& change) {
  UpdateRecord copy;
  {
    std::lock_guard lock(mutex_);
    change(record_);
    copy = record_;
  }
  events_.emit("update", copy.to_json());
}

}  // namespace ostrel::updates
