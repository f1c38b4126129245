/*
 * Checks WakeChannel: copies share one channel, and a wait ends as Woken, TimedOut or Closed.
 * Sends made before a wait are kept, and after close the queued signals are still taken while
 * later sends are dropped.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/wake_channel.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

TEST(WakeChannel, WaitTimesOutWhenNothingWasSent) {
  WakeChannel channel;
  EXPECT_EQ(channel.wait_for(10ms), WakeChannel::Wait::TimedOut);
}

TEST(WakeChannel, SignalsQueueAndDrainTakesThemAll) {
  WakeChannel channel;
  WakeChannel sender = channel;  // copies share the channel
  for (int i = 0; i < 10; ++i) sender.send();
  EXPECT_EQ(channel.wait_for(0ms), WakeChannel::Wait::Woken);
  // wait_for took one of the ten signals, so drain returns the other nine and then zero.
  EXPECT_EQ(channel.drain(), 9u);
  EXPECT_EQ(channel.drain(), 0u);
  EXPECT_EQ(channel.wait_for(0ms), WakeChannel::Wait::TimedOut);
}

TEST(WakeChannel, WakesAWaiterOnAnotherThread) {
  WakeChannel channel;
  std::thread sender([channel] {
    std::this_thread::sleep_for(20ms);
    channel.send();
  });
  EXPECT_EQ(channel.wait_for(10s), WakeChannel::Wait::Woken);
  sender.join();
}

TEST(WakeChannel, CloseEndsWaitsAndIgnoresLaterSends) {
  WakeChannel channel;
  channel.send();
  channel.close();
  channel.send();
  EXPECT_EQ(channel.wait_for(10s), WakeChannel::Wait::Woken);  // queued before close
  EXPECT_EQ(channel.wait_for(10s), WakeChannel::Wait::Closed);
}

}  // namespace
}  // namespace ostrel
