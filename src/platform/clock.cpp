/*
 * The real clock: both readings come straight from the standard library's system and steady
 * clocks.
 */
#include "platform/clock.h"

namespace ostrel::platform {

std::chrono::system_clock::time_point SystemClock::wall_now() const {
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point SystemClock::steady_now() const {
  return std::chrono::steady_clock::now();
}

}  // namespace ostrel::platform
