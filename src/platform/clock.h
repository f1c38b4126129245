// Wall and monotonic time behind one seam, so tests can move time.
#pragma once

#include <chrono>
#include <cstdint>

namespace ostrel::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;

  // Unix seconds (UTC), the unit of stored run times.
  int64_t unix_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
  }
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wall_now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
};

}  // namespace ostrel::platform
