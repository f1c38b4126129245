#include "api/bandwidth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace ostrel::api {
namespace {

using namespace std::chrono_literals;
using Clock = BandwidthBudget::Clock;

constexpr std::size_t kPiece = BandwidthBudget::kPieceBytes;
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;

const Clock::time_point kStart = Clock::time_point{} + 1000h;

double seconds_after_start(Clock::time_point at) {
  return std::chrono::duration<double>(at - kStart).count();
}

// Pieces asked for back to back from the start go once what came before them, less the burst,
// has been paid for at the limit.
TEST(BandwidthBudget, PiecesGoAtTheLimitAfterOneBurst) {
  struct Case {
    std::uint64_t limit;
    std::uint64_t burst;  // max(limit / 4, one piece)
  };
  for (const Case c : {Case{kKiB, kPiece}, Case{64 * kKiB, kPiece}, Case{kMiB, kMiB / 4},
                       Case{100 * kMiB, 25 * kMiB}}) {
    SCOPED_TRACE(c.limit);
    BandwidthBudget budget;
    budget.set_limit(Direction::down, c.limit);
    const std::uint64_t pieces = 3 * c.burst / kPiece + 8;
    for (std::uint64_t k = 0; k < pieces; ++k) {
      const Clock::time_point start = budget.reserve(Direction::down, kPiece, kStart);
      const std::uint64_t owed = (k + 1) * kPiece;
      const double expected =
          owed <= c.burst ? 0.0
                          : static_cast<double>(owed - c.burst) / static_cast<double>(c.limit);
      EXPECT_NEAR(seconds_after_start(start), expected, 1e-6) << "piece " << k;
    }
    EXPECT_EQ(budget.granted(Direction::down), pieces * kPiece);
    EXPECT_EQ(budget.granted(Direction::up), 0u);
  }
}

// Whoever asks, the budget is one: two transfers taking turns get half the limit each, and
// between them never more than the limit (after the burst).
TEST(BandwidthBudget, TransfersShareOneBudget) {
  BandwidthBudget budget;
  budget.set_limit(Direction::up, 64 * kKiB);
  Clock::time_point now = kStart;
  std::uint64_t moved[2] = {0, 0};
  const Clock::time_point until = kStart + 10s;
  for (int turn = 0; now < until; turn = 1 - turn) {
    now = std::max(now, budget.reserve(Direction::up, kPiece, now));
    moved[turn] += kPiece;
  }
  // What both were granted by the last grant: the limit's worth of the time, and the burst.
  const double seconds = seconds_after_start(now);
  EXPECT_NEAR(static_cast<double>(moved[0] + moved[1]), 64.0 * kKiB * seconds + kPiece, 1.0);
  EXPECT_LE(std::max(moved[0], moved[1]) - std::min(moved[0], moved[1]), kPiece);
}

// Time without transfers banks no more than the burst.
TEST(BandwidthBudget, IdleTimeBanksNoMoreThanTheBurst) {
  BandwidthBudget budget;
  budget.set_limit(Direction::down, 64 * kKiB);
  EXPECT_EQ(budget.reserve(Direction::down, kPiece, kStart), kStart);
  const Clock::time_point later = kStart + 1h;
  EXPECT_EQ(budget.reserve(Direction::down, kPiece, later), later);
  const Clock::time_point second = budget.reserve(Direction::down, kPiece, later);
  EXPECT_NEAR(std::chrono::duration<double>(second - later).count(), 0.25, 1e-6);
}

TEST(BandwidthBudget, NoLimitMeansNoWaitAndEachDirectionIsItsOwn) {
  BandwidthBudget budget;
  EXPECT_FALSE(budget.limited(Direction::up));
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(budget.reserve(Direction::up, kMiB, kStart), kStart);
  EXPECT_EQ(budget.granted(Direction::up), 0u);

  budget.set_limit(Direction::down, kKiB);
  EXPECT_TRUE(budget.limited(Direction::down));
  EXPECT_FALSE(budget.limited(Direction::up));
  EXPECT_EQ(budget.limit(Direction::down), kKiB);
  EXPECT_EQ(budget.reserve(Direction::up, kMiB, kStart), kStart);
  EXPECT_GT(budget.reserve(Direction::down, 2 * kPiece, kStart), kStart);

  // A set flag does not stop a transfer that need not wait.
  const std::atomic<bool> cancelled = true;
  EXPECT_TRUE(budget.take(Direction::up, kMiB, &cancelled));

  budget.set_limit(Direction::down, 0);
  EXPECT_FALSE(budget.limited(Direction::down));
  EXPECT_EQ(budget.reserve(Direction::down, kMiB, kStart), kStart);
}

// The rest run on real time with a real waiting thread; the margins are wide, and a broken
// budget shows as a wait of many seconds that the test does not sit through.

// A budget with its burst spent at 1 KiB/s: the next piece would wait 16 s.
void drain(BandwidthBudget& budget, Direction direction) {
  budget.set_limit(direction, kKiB);
  ASSERT_TRUE(budget.take(direction, kPiece, nullptr));
}

TEST(BandwidthBudget, AChangedLimitReachesAWaitingTransfer) {
  for (const std::uint64_t next : {std::uint64_t{0}, 100 * kMiB}) {
    SCOPED_TRACE(next);
    BandwidthBudget budget;
    drain(budget, Direction::up);
    std::atomic<bool> stop = false;
    auto waiting =
        std::async(std::launch::async, [&] { return budget.take(Direction::up, kPiece, &stop); });
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout) << "it did not wait";
    budget.set_limit(Direction::up, next);
    const bool released = waiting.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(released);
    if (!released) stop = true;
    EXPECT_TRUE(waiting.get());
  }
}

TEST(BandwidthBudget, ACancelledTransferStopsWaiting) {
  BandwidthBudget budget;
  drain(budget, Direction::down);
  std::atomic<bool> cancel = false;
  auto waiting =
      std::async(std::launch::async, [&] { return budget.take(Direction::down, kPiece, &cancel); });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout) << "it did not wait";
  cancel = true;
  const bool released = waiting.wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(released);
  if (!released) budget.set_limit(Direction::down, 0);
  EXPECT_FALSE(waiting.get());
}

// Stall rule: 1024 B/s over 60 s.
TEST(StallWatch, CountsOnlyTimeNotSpentWaitingForTheBudget) {
  struct Step {
    std::chrono::seconds at;
    std::chrono::seconds waited;  // added just before
    std::uint64_t moved;
    bool moving;
  };
  struct Case {
    const char* label;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"nothing moves", {{59s, 0s, 0, true}, {60s, 0s, 0, false}}},
      {"too little moves", {{30s, 0s, 61'439, true}, {60s, 0s, 61'439, false}}},
      {"waiting does not count", {{50s, 50s, 0, true}, {109s, 0s, 0, true}, {110s, 0s, 0, false}}},
      {"enough bytes start the count again",
       {{30s, 0s, 61'440, true}, {89s, 0s, 61'441, true}, {90s, 0s, 61'441, false}}},
      {"a long wait in the middle",
       {{10s, 0s, 100, true}, {1000s, 980s, 200, true}, {1050s, 0s, 300, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    StallWatch watch(1024, 60s, kStart);
    for (const Step& step : c.steps) {
      watch.add_wait(step.waited);
      EXPECT_EQ(watch.moving(step.moved, kStart + step.at), step.moving) << step.at.count();
    }
  }
  StallWatch off(0, 60s, kStart);
  EXPECT_TRUE(off.moving(0, kStart + 1h));
}

}  // namespace
}  // namespace ostrel::api
