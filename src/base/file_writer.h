// A file written from its start as a stream of small pieces (a download), gathered into large
// writes, with the kernel's writeback of what is written started as it goes: the final flush
// to stable storage then finds little left to do instead of the whole file. Failures are errno
// values, for the caller's own text. One writer per file; the descriptor is not owned.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <tl/expected.hpp>
#include <vector>

namespace ostrel {

class FileWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}

  tl::expected<void, int> append(std::span<const std::byte> bytes);
  // Writes out what is gathered.
  tl::expected<void, int> flush();
  // Writes out what is gathered and flushes the file to stable storage.
  tl::expected<void, int> sync();

 private:
  tl::expected<void, int> write_out(std::span<const std::byte> bytes);
  // Starts the writeback of what has been written since the last start, once there is enough.
  void start_writeback();

  int fd_;
  std::vector<std::byte> gathered_;  // grows with the first pieces: a small file stays small
  off_t written_ = 0;
  off_t writeback_from_ = 0;
};

}  // namespace ostrel
