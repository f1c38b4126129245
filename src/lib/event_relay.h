// An event sink that passes events on to a target installed later, so the state
// objects can be built before the host that delivers their events exists. Events
// emitted while no target is installed are dropped. Safe from any thread.
#pragma once

#include <mutex>

#include "platform/event_sink.h"

namespace ostrel::lib {

class EventRelay final : public platform::EventSink {
 public:
  // `target` must stay alive until it is replaced (nullptr removes it).
  void set_target(platform::EventSink* target) {
    std::lock_guard lock(mutex_);
    target_ = target;
  }
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    if (target_ != nullptr) target_->emit(event, payload);
  }

 private:
  std::mutex mutex_;
  platform::EventSink* target_ = nullptr;  // guarded by mutex_
};

}  // namespace ostrel::lib
