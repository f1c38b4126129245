/*
 * Implements the per-direction token bucket and the stall rule. Each lane keeps paid_until, the
 * moment all grants so far are paid for at its limit; reserve_locked pushes it forward by each
 * request's cost and lets the request go once only a burst's worth of debt lies ahead. take waits
 * on the condition variable until then, waking at least every kCancelPoll to check cancellation
 * and starting over when set_limit moves the epoch. StallWatch checks bytes moved against a quota
 * per period, leaving out time spent waiting.
 */
#include "api/bandwidth.h"

#include <algorithm>

namespace ostrel::api {
namespace {

// How long `bytes` take at `bytes_per_second` (not 0); wide enough for any size and limit.
BandwidthBudget::Clock::duration time_for(std::uint64_t bytes, std::uint64_t bytes_per_second) {
  // 128-bit so bytes times a billion cannot overflow; 16384 bytes at 65536 B/s gives 250,000,000
  // ns.
  const auto nanoseconds =
      static_cast<unsigned __int128>(bytes) * 1'000'000'000u / bytes_per_second;
  return std::chrono::duration_cast<BandwidthBudget::Clock::duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(
          std::min<unsigned __int128>(nanoseconds, std::chrono::nanoseconds::max().count()))));
}

// A quarter of a second's worth keeps the rate even; never less than one piece, so a piece is
// never held back once the budget has been idle.
std::uint64_t burst_bytes(std::uint64_t bytes_per_second) {
  // At 1,000,000 B/s the burst is 250,000 bytes; at 10,000 B/s the quarter, 2,500, is raised to
  // 16,384.
  return std::max<std::uint64_t>(bytes_per_second / 4, BandwidthBudget::kPieceBytes);
}

}  // namespace

void BandwidthBudget::set_limit(Direction direction, std::uint64_t bytes_per_second) {
  {
    std::lock_guard lock(mutex_);
    Lane& lane = lanes_[index(direction)];
    // An unchanged limit neither forgives debt nor wakes anyone.
    if (lane.limit == bytes_per_second) return;
    lane.limit = bytes_per_second;
    lane.shown_limit.store(bytes_per_second, std::memory_order_relaxed);
    // Moving the epoch makes each waiter in take leave its inner loop and reserve again; clearing
    // paid_until forgives the old debt.
    ++lane.epoch;
    lane.paid_until = Clock::time_point{};
  }
  changed_.notify_all();
}

std::uint64_t BandwidthBudget::limit(Direction direction) const {
  std::lock_guard lock(mutex_);
  return lanes_[index(direction)].limit;
}

std::uint64_t BandwidthBudget::granted(Direction direction) const {
  std::lock_guard lock(mutex_);
  return lanes_[index(direction)].granted;
}

BandwidthBudget::Clock::time_point BandwidthBudget::reserve_locked(Lane& lane, std::size_t bytes,
                                                                   Clock::time_point now) {
  // Without a limit a piece goes at once and nothing is recorded.
  if (lane.limit == 0) return now;
  lane.paid_until = std::max(lane.paid_until, now) + time_for(bytes, lane.limit);
  // At 65536 B/s the burst is 16384 bytes, worth 250 ms. On an idle lane a 16 KiB piece sets
  // paid_until to now+250 ms, so start is now; a second piece at once sets it to now+500 ms and
  // must wait until now+250 ms.
  const Clock::time_point start = lane.paid_until - time_for(burst_bytes(lane.limit), lane.limit);
  return std::max(start, now);
}

BandwidthBudget::Clock::time_point BandwidthBudget::reserve(Direction direction, std::size_t bytes,
                                                            Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Lane& lane = lanes_[index(direction)];
  // Counted at reservation, though the bytes may only move later.
  if (lane.limit != 0) lane.granted += bytes;
  return reserve_locked(lane, bytes, now);
}

bool BandwidthBudget::take(Direction direction, std::size_t bytes,
                           const std::atomic<bool>* cancel) {
  std::unique_lock lock(mutex_);
  Lane& lane = lanes_[index(direction)];
  for (;;) {
    if (lane.limit == 0) return true;
    const std::uint64_t epoch = lane.epoch;
    // One reservation per epoch; waking without a limit change keeps the same start time.
    const Clock::time_point start = reserve_locked(lane, bytes, Clock::now());
    while (lane.epoch == epoch) {
      if (cancel != nullptr && cancel->load()) return false;
      const Clock::time_point now = Clock::now();
      if (now >= start) {
        // take counts bytes only once they actually go.
        lane.granted += bytes;
        return true;
      }
      // Sleeps until the start time or the next cancel check, whichever is sooner; set_limit's
      // notify cuts it short.
      changed_.wait_until(lock, std::min(start, now + kCancelPoll));
    }
    // The limit changed meanwhile: ask again under the new one.
  }
}

StallWatch::StallWatch(long bytes_per_second, std::chrono::seconds period, Clock::time_point start)
    : mark_(start) {
  // A non-positive rate or period leaves quota_ at zero, which turns the rule off.
  if (bytes_per_second > 0 && period.count() > 0) {
    // 1000 B/s over 30 s gives a quota of 30,000 bytes.
    quota_ =
        static_cast<std::uint64_t>(bytes_per_second) * static_cast<std::uint64_t>(period.count());
    period_ = period;
  }
}

bool StallWatch::moving(std::uint64_t moved, Clock::time_point now) {
  if (quota_ == 0) return true;
  // A count below the one at the mark also restarts the window.
  if (moved < moved_at_mark_ || moved - moved_at_mark_ >= quota_) {
    mark_ = now;
    waited_at_mark_ = waited_;
    moved_at_mark_ = moved;
    return true;
  }
  // With 40 s since the mark, 15 s of it waiting, and a 30 s period: 25 s < 30 s, so still moving.
  return (now - mark_) - (waited_ - waited_at_mark_) < period_;
}

}  // namespace ostrel::api
