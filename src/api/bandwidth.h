// How fast file transfers may move: one budget per direction, shared by every transfer of the
// process, and the stall rule of a transfer that may be held back by it.
//
// One BandwidthBudget is shared by every HttpClient of the process (through HttpSettings), so
// all transfers in flight together, from whichever thread, stay within one limit per direction,
// and a changed limit reaches transfers that are waiting within a fraction of a second. Only
// transfers take from it; calls never do. Safe for concurrent use from any thread.
//
// The budget is a token bucket kept as the time at which everything granted so far will have
// been paid for: a piece may go once the debt after it is no more than the burst. Pieces are
// granted in the order they were asked for, so transfers that share a small limit take turns.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace ostrel::api {

enum class Direction { up, down };

class BandwidthBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // The most a transfer asks for at once while a limit is on.
  static constexpr std::size_t kPieceBytes = 16 * 1024;
  // How long a waiting transfer goes without looking at its cancel flag.
  static constexpr std::chrono::milliseconds kCancelPoll{200};

  BandwidthBudget() = default;
  BandwidthBudget(const BandwidthBudget&) = delete;
  BandwidthBudget& operator=(const BandwidthBudget&) = delete;

  // Bytes a second; 0 lifts the limit. A change forgives what was granted ahead under the old
  // limit, and wakes every waiting transfer to ask again under the new one.
  void set_limit(Direction direction, std::uint64_t bytes_per_second);
  std::uint64_t limit(Direction direction) const;
  // Without a lock: whether a transfer need ask at all.
  bool limited(Direction direction) const {
    return lanes_[index(direction)].shown_limit.load(std::memory_order_relaxed) != 0;
  }

  // Waits until `bytes` may move (at once without a limit). False when `cancel` turned true
  // first (seen within kCancelPoll); a null `cancel` never does.
  bool take(Direction direction, std::size_t bytes, const std::atomic<bool>* cancel);

  // The budget's arithmetic at a given time, without waiting: grants `bytes` and returns when
  // they may move (`now` or later; `now` without a limit).
  Clock::time_point reserve(Direction direction, std::size_t bytes, Clock::time_point now);

  // The bytes granted while a limit was on, since the start.
  std::uint64_t granted(Direction direction) const;

 private:
  struct Lane {
    std::uint64_t limit = 0;                    // guarded by mutex_
    std::uint64_t epoch = 0;                    // guarded by mutex_; moves with each change
    Clock::time_point paid_until{};             // guarded by mutex_
    std::uint64_t granted = 0;                  // guarded by mutex_
    std::atomic<std::uint64_t> shown_limit{0};  // the limit, for limited()
  };

  static std::size_t index(Direction direction) { return direction == Direction::up ? 0 : 1; }
  Clock::time_point reserve_locked(Lane& lane, std::size_t bytes, Clock::time_point now);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::array<Lane, 2> lanes_;
};

// The stall rule of one transfer: it has stalled once `period` of its time passed without
// `bytes_per_second` x `period` bytes moving, time spent waiting for the budget left out, so a
// transfer held back by a small shared limit never counts as stalled. The count starts again
// each time that many bytes have moved. A zero rate or period turns the rule off.
class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  StallWatch(long bytes_per_second, std::chrono::seconds period, Clock::time_point start);

  void add_wait(Clock::duration waited) { waited_ += waited; }
  // `moved`: the bytes moved in both directions since the start. False once stalled.
  bool moving(std::uint64_t moved, Clock::time_point now);

 private:
  std::uint64_t quota_ = 0;
  Clock::duration period_{};
  Clock::duration waited_{};
  Clock::time_point mark_;
  Clock::duration waited_at_mark_{};
  std::uint64_t moved_at_mark_ = 0;
};

}  // namespace ostrel::api
