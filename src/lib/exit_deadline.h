// A last resort for stopping: ends the process when a stop takes too long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ostrel::lib {

// Ends the process at once with exit status 0 (no destructors, no atexit handlers) unless
// the object is destroyed within `limit` of its construction.
class ExitDeadline {
 public:
  explicit ExitDeadline(std::chrono::milliseconds limit);
  ~ExitDeadline();
  ExitDeadline(const ExitDeadline&) = delete;
  ExitDeadline& operator=(const ExitDeadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool met_ = false;    // guarded by mutex_
  std::thread thread_;  // last: starts once the rest is built
};

}  // namespace ostrel::lib
