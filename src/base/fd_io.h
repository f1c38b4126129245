// Reading and writing descriptors through interrupted (EINTR) and partial calls. A failure is
// given as its errno value, for the caller's own text. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <span>
#include <tl/expected.hpp>

namespace ostrel {

// Calls `call`, a system call that fails with a negative result, again for as long as it
// fails with EINTR; its result otherwise.
template <class Call>
auto retry_interrupted(Call&& call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// One read(2), or pread(2) at `offset`: the count read, 0 at the end, or -1 with errno set.
ssize_t read_some(int fd, std::span<std::byte> into) noexcept;
ssize_t read_some_at(int fd, std::span<std::byte> into, off_t offset) noexcept;

// Fills `into` from the current position, or from `offset`, stopping short only at the end
// of the file: how many bytes were read.
tl::expected<std::size_t, int> read_full(int fd, std::span<std::byte> into) noexcept;
tl::expected<std::size_t, int> read_full_at(int fd, std::span<std::byte> into,
                                            off_t offset) noexcept;

// Writes all of `bytes`; a write that takes nothing fails with EIO.
tl::expected<void, int> write_all(int fd, std::span<const std::byte> bytes) noexcept;
// The same into a connected socket; a peer that has gone gives EPIPE, never SIGPIPE.
tl::expected<void, int> send_all(int fd, std::span<const std::byte> bytes) noexcept;

}  // namespace ostrel
