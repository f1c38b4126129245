// Requests the service is answering at once, for tests of transfers in flight together.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "devdisk/devdisk.h"

namespace ostrel::testing {

// Each request held here waits (`patience` at most) until `together` have been seen at once, so
// that requests a client really has in flight together are seen together, while a client with
// one at a time only costs the wait.
class InFlight {
 public:
  explicit InFlight(int together,
                    std::chrono::milliseconds patience = std::chrono::milliseconds(5000))
      : together_(together), patience_(patience) {}

  void hold() {
    std::unique_lock lock(mutex_);
    most_ = std::max(most_, ++now_);
    joined_.notify_all();
    joined_.wait_for(lock, patience_, [&] { return most_ >= together_; });
    --now_;
  }
  int most() const {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  const int together_;
  const std::chrono::milliseconds patience_;
  mutable std::mutex mutex_;
  std::condition_variable joined_;
  int now_ = 0;
  int most_ = 0;
};

// Holds every matching request in `gauge` before the service answers it normally.
inline devdisk::FaultRule held(std::string method, std::string path_glob,
                               const std::shared_ptr<InFlight>& gauge) {
  return {.method = std::move(method),
          .path_glob = std::move(path_glob),
          .action = devdisk::FaultRule::Action::delay,
          .times = 100'000,
          .on_match = [gauge] { gauge->hold(); }};
}

}  // namespace ostrel::testing
