/*
 * Implements the descriptor helpers. read_some and read_some_at make one call, repeated only on
 * EINTR. The full reads and writes loop through move_all over partial transfers. The writes then
 * pass through moved_whole, which turns a short count into EIO. Each failure is returned as its
 * errno value.
 */
#include "base/fd_io.h"

#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {
namespace {

// Repeats `transfer(span)` over what is left of `bytes` until it is all moved or the transfer
// returns 0 (the end of a read): how many bytes moved.
template <class Span, class Transfer>
tl::expected<std::size_t, int> move_all(Span bytes, Transfer transfer) noexcept {
  std::size_t moved = 0;
  while (moved < bytes.size()) {
    // The transfer gets both what is left and how many bytes have moved, so a positional read can
    // step its offset.
    const ssize_t n = retry_interrupted([&] { return transfer(bytes.subspan(moved), moved); });
    // errno is taken straight after the failed call, before anything else can change it.
    if (n < 0) return tl::unexpected(errno);
    // A 0 ends the loop: for a read it is the end of the file, and for a write it means no
    // progress.
    if (n == 0) break;
    moved += static_cast<std::size_t>(n);
  }
  return moved;
}

tl::expected<void, int> moved_whole(tl::expected<std::size_t, int> moved, std::size_t size) {
  if (!moved) return tl::unexpected(moved.error());
  // For example, a write that stops after 10 of 100 bytes with a 0 and no error gives EIO.
  if (*moved < size) return tl::unexpected(EIO);
  return {};
}

}  // namespace

ssize_t read_some(int fd, std::span<std::byte> into) noexcept {
  return retry_interrupted([&] { return ::read(fd, into.data(), into.size()); });
}

ssize_t read_some_at(int fd, std::span<std::byte> into, off_t offset) noexcept {
  return retry_interrupted([&] { return ::pread(fd, into.data(), into.size(), offset); });
}

tl::expected<std::size_t, int> read_full(int fd, std::span<std::byte> into) noexcept {
  return move_all(into, [fd](std::span<std::byte> rest, std::size_t) {
    return ::read(fd, rest.data(), rest.size());
  });
}

tl::expected<std::size_t, int> read_full_at(int fd, std::span<std::byte> into,
                                            off_t offset) noexcept {
  return move_all(into, [fd, offset](std::span<std::byte> rest, std::size_t done) {
    // For example, at offset 100, once 4096 bytes have been read the next pread starts at 4196.
    return ::pread(fd, rest.data(), rest.size(), offset + static_cast<off_t>(done));
  });
}

tl::expected<void, int> write_all(int fd, std::span<const std::byte> bytes) noexcept {
  return moved_whole(
      move_all(bytes, [fd](std::span<const std::byte> rest,
                           std::size_t) { return ::write(fd, rest.data(), rest.size()); }),
      bytes.size());
}

tl::expected<void, int> send_all(int fd, std::span<const std::byte> bytes) noexcept {
  return moved_whole(move_all(bytes,
                              [fd](std::span<const std::byte> rest, std::size_t) {
                                return ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                              }),
                     bytes.size());
}

}  // namespace ostrel
