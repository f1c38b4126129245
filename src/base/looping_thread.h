// A thread that loops until its wake channel closes, and the slot through which other threads
// wake it.
//
// Thread rules: LoopingThread starts `body(wake)` on its own thread at construction; the body
// waits on `wake` between rounds and returns once a wait says Closed. The destructor closes the
// channel and waits for the body to return; the body owns what it uses (it sees nothing of an
// owner that derives from it). WakeSlot is safe from any thread; its lock is held only to send.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/wake_channel.h"

namespace ostrel {

class LoopingThread {
 public:
  using Body = std::function<void(const WakeChannel& wake)>;

  LoopingThread(WakeChannel wake, Body body)
      : wake_(std::move(wake)),
        thread_([wake = wake_, body = std::move(body)]() noexcept { body(wake); }) {}
  ~LoopingThread() {
    wake_.close();
    if (thread_.joinable()) thread_.join();
  }
  LoopingThread(const LoopingThread&) = delete;
  LoopingThread& operator=(const LoopingThread&) = delete;

 private:
  WakeChannel wake_;
  std::thread thread_;
};

// Where a looping thread's wake sender is installed once the thread exists.
class WakeSlot {
 public:
  void set(std::optional<WakeChannel> sender) {
    std::lock_guard lock(mutex_);
    sender_ = std::move(sender);
  }
  // Sends one wake signal when a sender is installed.
  void wake() const {
    std::lock_guard lock(mutex_);
    if (sender_) sender_->send();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<WakeChannel> sender_;  // guarded by mutex_
};

}  // namespace ostrel
