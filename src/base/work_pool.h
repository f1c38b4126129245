// WorkPool: at most `limit` jobs in flight on worker threads, for an owner that hands out the slow
// part of its work and applies every outcome on its own thread.
//
// A Job is a movable object whose `operator()()` does the work and keeps its outcome in itself.
// The owner submits jobs; each one runs on a worker and comes back finished, and the owner's
// `apply` receives it, always on the owner's thread and only inside submit() or wait_all(). The
// pool never runs `apply` on a worker, so whatever `apply` touches needs no lock.
//
// With a limit of 1 there is no worker: submit() runs the job on the owner's thread and applies
// it at once, so one-at-a-time work is exactly what it was without a pool. Above it, a worker is
// started only when a job finds every worker busy, so a pool that gets no job costs no thread.
//
// Thread rules: submit() and wait_all() are for the owner's thread only. The destructor waits for
// the jobs in flight and drops what they return unapplied; an owner that must see every outcome
// calls wait_all() first. To stop, the owner stops submitting; jobs in flight end by themselves.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel {

template <class Job>
class WorkPool {
 public:
  using Apply = std::function<void(Job&&)>;

  // `limit` below 1 counts as 1.
  WorkPool(std::size_t limit, Apply apply)
      : limit_(std::max<std::size_t>(limit, 1)), apply_(std::move(apply)) {
    workers_.reserve(limit_);
  }
  ~WorkPool() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    to_workers_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  std::size_t limit() const { return limit_; }

  // Starts `job`, first waiting while `limit` jobs are in flight; finished jobs are applied
  // meanwhile and before it returns.
  void submit(Job job) {
    if (limit_ == 1) {
      job();
      apply_(std::move(job));
      return;
    }
    apply_finished([this] { return in_flight_ < limit_; });
    bool start_worker = false;
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(job));
      ++in_flight_;
      // Only this thread starts workers, so the count read here stays true.
      start_worker = in_flight_ > workers_.size();
    }
    if (start_worker) {
      workers_.emplace_back([this]() noexcept { work(); });
    } else {
      to_workers_.notify_one();
    }
  }

  // Applies finished jobs, first waiting while `limit` are in flight: the next submit() starts
  // at once. An owner that waits here before preparing a job can still decide not to submit it.
  void wait_for_room() {
    if (limit_ == 1) return;
    apply_finished([this] { return in_flight_ < limit_; });
  }

  // Waits for every job in flight and applies them all.
  void wait_all() {
    apply_finished([this] { return in_flight_ == 0; });
  }

 private:
  // Applies finished jobs until `enough` holds (checked under the lock) and none is left to apply.
  template <class Enough>
  void apply_finished(const Enough& enough) {
    std::unique_lock lock(mutex_);
    for (;;) {
      to_owner_.wait(lock, [&] { return !finished_.empty() || enough(); });
      if (finished_.empty()) return;
      std::deque<Job> taken = std::exchange(finished_, {});
      lock.unlock();
      for (Job& job : taken) apply_(std::move(job));
      lock.lock();
    }
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      to_workers_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
      if (waiting_.empty()) return;  // closing, and nothing was left to start
      Job job = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      job();
      lock.lock();
      finished_.push_back(std::move(job));
      --in_flight_;
      to_owner_.notify_one();
    }
  }

  const std::size_t limit_;
  const Apply apply_;
  std::mutex mutex_;
  std::condition_variable to_workers_;
  std::condition_variable to_owner_;
  std::deque<Job> waiting_;           // guarded by mutex_: submitted, not yet taken by a worker
  std::deque<Job> finished_;          // guarded by mutex_: done, not yet applied
  std::size_t in_flight_ = 0;         // guarded by mutex_: submitted and not yet finished
  bool closing_ = false;              // guarded by mutex_
  std::vector<std::thread> workers_;  // the owner's thread alone changes it
};

}  // namespace ostrel
