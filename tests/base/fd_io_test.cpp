/*
 * Tests the descriptor I/O helpers. write_all and send_all push a whole buffer, read_full reads
 * until its buffer is full or the data ends, read_some reads once, and the _at variants read at a
 * given offset. Failures come back as the errno value, or as -1 with errno set for read_some, and
 * calls interrupted by a signal are retried. Pipes, a Unix socket pair and a temporary file serve
 * as channels, with a reader thread running beside the writer where a call would block.
 */
#include "base/fd_io.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

struct Channel {
  UniqueFd read;
  UniqueFd write;
};

Channel make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Channel make_socket_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::vector<std::byte> pattern(std::size_t size) {
  std::vector<std::byte> bytes(size);
  // i * 7 alone repeats every 256 bytes; adding i / 251 shifts each cycle, so a piece written or
  // read in the wrong place shows up in the comparison.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>(i * 7 + i / 251);
  return bytes;
}

// Far more than a pipe or socket buffer holds, so the writes and reads come in pieces.
constexpr std::size_t kLarge = 3 << 20;

TEST(FdIo, WholeBuffersPassInPieces) {
  using Send = tl::expected<void, int> (*)(int, std::span<const std::byte>);
  const struct {
    const char* name;
    Channel (*make)();
    Send send;
  } cases[] = {{"write_all into a pipe", make_pipe, write_all},
               {"send_all into a socket", make_socket_pair, send_all}};
  const std::vector<std::byte> sent = pattern(kLarge);
  for (const auto& c : cases) {
    Channel channel = c.make();
    // One byte larger than what is sent, so read_full returns kLarge only by reaching end of data,
    // not by filling its buffer.
    std::vector<std::byte> received(kLarge + 1);
    tl::expected<std::size_t, int> got;
    std::thread reader([&] { got = read_full(channel.read.get(), received); });
    EXPECT_TRUE(c.send(channel.write.get(), sent)) << c.name;
    // Closing the write end is what gives the reader its end of data.
    channel.write.reset();
    reader.join();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, kLarge) << c.name << ": stops short only at the end";
    received.resize(kLarge);
    EXPECT_TRUE(received == sent) << c.name;
  }
}

TEST(FdIo, ReadsAtAnOffsetAndStopShortAtTheEnd) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = ::fileno(file);
  const std::vector<std::byte> content = pattern(10);
  ASSERT_TRUE(write_all(fd, content));

  std::array<std::byte, 16> out{};
  // Ten bytes read from offset 4 fill only 6; a 3-byte read at offset 8 gets 2; at offset 10 there
  // is nothing.
  EXPECT_EQ(read_full_at(fd, out, 4), 6u);
  EXPECT_TRUE(std::equal(content.begin() + 4, content.end(), out.begin()));
  EXPECT_EQ(read_some_at(fd, std::span(out).first(3), 8), 2);
  EXPECT_EQ(out[0], content[8]);
  EXPECT_EQ(read_full_at(fd, out, 10), 0u);
  // write_all left the position at 10, so seek back to test the reads that use it: 4, then the
  // remaining 6, then 0.
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(read_full(fd, std::span(out).first(4)), 4u);
  EXPECT_EQ(read_some(fd, out), 6) << "the position moved on";
  EXPECT_EQ(read_some(fd, out), 0);
  std::fclose(file);
}

TEST(FdIo, AFailureIsItsErrno) {
  std::array<std::byte, 4> bytes{};
  // The expected-returning readers report EBADF as their error value, while read_some returns -1
  // and leaves it in errno.
  EXPECT_EQ(read_full(-1, bytes), tl::unexpected(EBADF));
  EXPECT_EQ(read_full_at(-1, bytes, 0), tl::unexpected(EBADF));
  EXPECT_EQ(read_some(-1, bytes), -1);
  EXPECT_EQ(errno, EBADF);

  Channel pipe = make_pipe();
  EXPECT_EQ(write_all(pipe.read.get(), bytes), tl::unexpected(EBADF)) << "the reading end";

  Channel sockets = make_socket_pair();
  sockets.read.reset();
  EXPECT_EQ(send_all(sockets.write.get(), bytes), tl::unexpected(EPIPE))
      << "a peer that has gone: the error, and no signal ends the test";
}

// An atomic counter, because it is changed inside a signal handler and read from the test thread.
std::atomic<int> g_interruptions{0};

void count_interruption(int) noexcept { g_interruptions.fetch_add(1); }

TEST(FdIo, InterruptedCallsAreRetried) {
  struct sigaction action {};
  action.sa_handler = count_interruption;
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  Channel channel = make_pipe();
  const std::vector<std::byte> sent = pattern(64);
  std::vector<std::byte> received(sent.size());
  tl::expected<std::size_t, int> got;
  std::atomic<bool> started = false;
  std::thread reader([&] {
    started = true;
    got = read_full(channel.read.get(), received);
  });
  while (!started) std::this_thread::yield();
  // The reader waits for data all this while, so the signals land in its read.
  // Each signal is counted before the next is sent: two pending at once would merge into one.
  for (int i = 1; i <= 20; ++i) {
    std::this_thread::sleep_for(2ms);
    // pthread_kill targets the reader thread, so the signal interrupts its blocked read rather
    // than landing on another thread.
    ASSERT_EQ(::pthread_kill(reader.native_handle(), SIGUSR1), 0);
    while (g_interruptions.load() < i) std::this_thread::yield();
  }
  // Data arrives only after all 20 interruptions, so the read has to have been retried each time
  // to return the full 64 bytes.
  EXPECT_TRUE(write_all(channel.write.get(), sent));
  reader.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(g_interruptions.load(), 20);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, sent.size());
  EXPECT_TRUE(received == sent);
}

}  // namespace
}  // namespace ostrel
