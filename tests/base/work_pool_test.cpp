#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/work_pool.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// How many jobs run at once, and the most there ever were. A job can hold on until `wanted` run
// together (or a long time has passed, so that a pool that never gets there fails, not hangs).
class Gauge {
 public:
  void enter(int wanted) {
    std::unique_lock lock(mutex_);
    highest_ = std::max(highest_, ++running_);
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [&] { return running_ >= wanted || released_; });
    released_ = released_ || running_ >= wanted;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    --running_;
  }
  int highest() const {
    std::lock_guard lock(mutex_);
    return highest_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  int highest_ = 0;
  bool released_ = false;
};

struct Job {
  int number = 0;
  Gauge* gauge = nullptr;
  int wanted = 1;
  std::thread::id ran_on{};
  int outcome = 0;

  void operator()() {
    ran_on = std::this_thread::get_id();
    gauge->enter(wanted);
    std::this_thread::sleep_for(1ms);
    gauge->leave();
    outcome = number * 10;
  }
};

struct Applied {
  std::vector<int> outcomes;
  std::set<std::thread::id> ran_on;
  std::set<std::thread::id> applied_on;
};

TEST(WorkPool, WithALimitOfOneEveryJobRunsAndIsAppliedOnTheOwnersThreadAtOnce) {
  Gauge gauge;
  Applied applied;
  WorkPool<Job> pool(1, [&](Job&& job) {
    applied.outcomes.push_back(job.outcome);
    applied.ran_on.insert(job.ran_on);
  });
  for (int i = 1; i <= 3; ++i) {
    pool.submit(Job{.number = i, .gauge = &gauge});
    // Applied before submit returns: nothing is left for later.
    EXPECT_EQ(applied.outcomes.size(), static_cast<std::size_t>(i));
  }
  EXPECT_EQ(applied.outcomes, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(applied.ran_on, std::set{std::this_thread::get_id()});
}

TEST(WorkPool, KeepsAtMostTheLimitInFlightAndAppliesEachJobOnceOnTheOwnersThread) {
  constexpr int kLimit = 3;
  constexpr int kJobs = 20;
  Gauge gauge;
  Applied applied;
  WorkPool<Job> pool(kLimit, [&](Job&& job) {
    applied.outcomes.push_back(job.outcome);
    applied.ran_on.insert(job.ran_on);
    applied.applied_on.insert(std::this_thread::get_id());
  });
  for (int i = 1; i <= kJobs; ++i) pool.submit(Job{.number = i, .gauge = &gauge, .wanted = kLimit});
  pool.wait_all();

  EXPECT_EQ(gauge.highest(), kLimit);
  std::vector<int> sorted = applied.outcomes;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> expected;
  for (int i = 1; i <= kJobs; ++i) expected.push_back(i * 10);
  EXPECT_EQ(sorted, expected);
  EXPECT_EQ(applied.applied_on, std::set{std::this_thread::get_id()});
  EXPECT_FALSE(applied.ran_on.contains(std::this_thread::get_id()));
}

TEST(WorkPool, SubmitAppliesWhatFinishedWhileItWaitsForRoom) {
  Gauge gauge;
  std::vector<int> applied;
  WorkPool<Job> pool(2, [&](Job&& job) { applied.push_back(job.outcome); });
  pool.submit(Job{.number = 1, .gauge = &gauge});
  pool.submit(Job{.number = 2, .gauge = &gauge});
  // Both slots are taken until one of the two finishes; it is applied before the third goes in.
  pool.submit(Job{.number = 3, .gauge = &gauge});
  EXPECT_FALSE(applied.empty());
  pool.wait_all();
  EXPECT_EQ(applied.size(), 3u);
}

TEST(WorkPool, LeftWithoutWaitingItLetsTheJobsInFlightEndAndDropsThem) {
  Gauge gauge;
  std::atomic<int> finished = 0;
  struct Counted {
    std::atomic<int>* finished;
    void operator()() {
      std::this_thread::sleep_for(20ms);
      ++*finished;
    }
  };
  int applied = 0;
  {
    WorkPool<Counted> pool(4, [&](Counted&&) { ++applied; });
    for (int i = 0; i < 4; ++i) pool.submit(Counted{&finished});
  }
  EXPECT_EQ(finished.load(), 4);
  EXPECT_EQ(applied, 0);
}

// The threads of this process, as the kernel counts them.
int process_threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(WorkPool, StartsAWorkerOnlyWhenAJobFindsNoneFree) {
  const int before = process_threads();
  Applied applied;
  WorkPool<Job> pool(8, [&](Job&& job) { applied.outcomes.push_back(job.outcome); });
  EXPECT_EQ(process_threads(), before);
  Gauge gauge;
  for (int n = 1; n <= 3; ++n) {
    pool.submit(Job{.number = n, .gauge = &gauge});
    pool.wait_all();  // one at a time: the first worker takes every job
  }
  EXPECT_EQ(process_threads(), before + 1);
  EXPECT_EQ(applied.outcomes, (std::vector<int>{10, 20, 30}));
}

}  // namespace
}  // namespace ostrel
