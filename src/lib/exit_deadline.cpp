/*
 * A watchdog thread waits up to the limit for the destructor to set met_; on a timeout it flushes
 * the stdio streams and ends the process.
 */
#include "lib/exit_deadline.h"

#include <unistd.h>

#include <cstdio>

namespace ostrel::lib {

ExitDeadline::ExitDeadline(std::chrono::milliseconds limit)
    : thread_([this, limit] {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, limit, [this] { return met_; })) {
          // _exit skips stdio flushing, so buffered output is written here first.
          std::fflush(nullptr);
          ::_exit(0);
        }
      }) {}

ExitDeadline::~ExitDeadline() {
  {
    std::lock_guard lock(mutex_);
    met_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

}  // namespace ostrel::lib
