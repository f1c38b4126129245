// When any of several transfers in flight together last showed its progress, so that together
// they are shown no more often than one alone would be.
//
// Thread rules: safe from any thread; each call holds the lock for one comparison.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace ostrel {

class ProgressGate {
 public:
  // True (and the gate remembers `now`) unless something was shown through it less than
  // `interval` before `now`.
  bool open(std::chrono::steady_clock::time_point now, std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    if (last_ && now - *last_ <= interval) return false;
    last_ = now;
    return true;
  }

 private:
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_;  // guarded by mutex_
};

}  // namespace ostrel
