// The two ways commands run: one at a time in arrival order (so the window never
// waits on the network and commands never overlap), or on a small pool.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::lib {

// Runs tasks on `threads` worker threads, in arrival order per thread. With one
// thread, tasks run one after another in the order they were posted. The
// destructor runs what is queued, then joins. post() is safe from any thread.
class TaskRunner {
 public:
  explicit TaskRunner(size_t threads);
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  void post(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace ostrel::lib
