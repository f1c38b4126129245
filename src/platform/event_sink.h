// Where events leave the core: the desktop host, the headless host and tests
// implement this, so no core module depends on a host.
#pragma once

#include <string_view>

#include "base/json.h"

namespace ostrel::platform {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Called from any thread; the sink hands the event to whatever thread delivers it.
  // `event` is "status", "backup" or "update" with that record as JSON, or "activity" (null: the
  // activity list changed).
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

// Drops every event (for start-up paths and tests that do not listen).
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
};

}  // namespace ostrel::platform
