// An unbounded channel of empty wake signals between threads: blocking wait with
// a time limit, non-blocking drain, and close. Cheap to copy: copies share the
// channel. Safe for concurrent use from any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace ostrel {

class WakeChannel {
 public:
  enum class Wait { Woken, TimedOut, Closed };

  WakeChannel() : state_(std::make_shared<State>()) {}

  // Queues one signal; does nothing once closed.
  void send() const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;
      ++state_->pending;
    }
    state_->cv.notify_all();
  }

  // Takes one signal, waiting up to `timeout` for it.
  Wait wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait_for(lock, timeout, [this] { return state_->pending > 0 || state_->closed; });
    if (state_->pending > 0) {
      --state_->pending;
      return Wait::Woken;
    }
    return state_->closed ? Wait::Closed : Wait::TimedOut;
  }

  // Takes every queued signal without waiting; returns how many there were.
  size_t drain() const {
    std::lock_guard lock(state_->mutex);
    size_t taken = state_->pending;
    state_->pending = 0;
    return taken;
  }

  // Wakes every waiter; later waits return Closed once the queue is empty.
  void close() const {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    size_t pending = 0;   // guarded by mutex
    bool closed = false;  // guarded by mutex
  };
  std::shared_ptr<State> state_;
};

}  // namespace ostrel
