/*
 * Worker threads drain one shared queue guarded by a mutex; post() appends a task and wakes one
 * worker, and the destructor sets the stop flag, wakes all workers and joins them.
 */
#include "lib/executors.h"

namespace ostrel::lib {

TaskRunner::TaskRunner(size_t threads) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskRunner::~TaskRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void TaskRunner::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void TaskRunner::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Returns only when stopping with nothing queued, so queued tasks still run before the join.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace ostrel::lib
