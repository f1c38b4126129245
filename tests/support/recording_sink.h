// An event sink that keeps every event, for tests that check what was emitted.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_sink.h"

namespace ostrel::testing {

class RecordingSink final : public platform::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The payloads of one event name, oldest first.
  std::vector<Json> payloads(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [event, payload] : events_) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace ostrel::testing
