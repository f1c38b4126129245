// The update state: the program's version and the update state record that the
// "update" event carries. Safe for concurrent use from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/event_sink.h"

namespace ostrel::updates {

// The program's own version text.
inline constexpr const char* kVersion = OSTREL_VERSION;

struct UpdateRecord {
  std::string current = kVersion;
  std::optional<std::string> available;
  bool ready = false;
  bool installing = false;
  std::string error;
  bool manual = false;

  // Keys in the record's order; an absent `available` as null.
  Json to_json() const;
};

class UpdateState {
 public:
  explicit UpdateState(platform::EventSink& events) : events_(events) {}
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

  // A copy.
  UpdateRecord record() const;
  // Changes the record under its lock, then emits "update" with a copy.
  void update(const std::function<void(UpdateRecord&)>& change);

 private:
  platform::EventSink& events_;
  mutable std::mutex mutex_;
  UpdateRecord record_;  // guarded by mutex_
};

}  // namespace ostrel::updates
