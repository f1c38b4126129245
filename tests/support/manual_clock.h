// A clock that stands still until a test moves it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace ostrel::testing {

class ManualClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(wall_ms_.load()));
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_ms_.load()));
  }
  // Moves both readings on.
  void advance(std::chrono::milliseconds by) {
    steady_ms_ += by.count();
    wall_ms_ += by.count();
  }

 private:
  std::atomic<std::int64_t> steady_ms_{3'600'000};
  std::atomic<std::int64_t> wall_ms_{1'800'000'000'000};
};

}  // namespace ostrel::testing
