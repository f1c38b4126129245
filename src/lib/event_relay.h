// An event sink that passes events on to targets installed later, so the state
// objects can be built before the hosts that deliver their events exist. Events
// emitted while no target is installed are dropped. Safe from any thread.
#pragma once

#include <mutex>
#include <vector>

#include "platform/event_sink.h"

namespace ostrel::lib {

class EventRelay final : public platform::EventSink {
 public:
  // `target` must stay alive until remove_target(target) has returned. Targets must
  // not block: they are called with the relay's lock held.
  void add_target(platform::EventSink* target) {
    std::lock_guard lock(mutex_);
    targets_.push_back(target);
  }
  void remove_target(platform::EventSink* target) {
    std::lock_guard lock(mutex_);
    std::erase(targets_, target);
  }
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    for (platform::EventSink* target : targets_) target->emit(event, payload);
  }

 private:
  std::mutex mutex_;
  std::vector<platform::EventSink*> targets_;  // guarded by mutex_
};

}  // namespace ostrel::lib
