#include "base/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/fd_io.h"

namespace ostrel {
namespace {

constexpr std::size_t kGatherBytes = 1 << 20;
// Writeback starts in steps of this size: large enough for the disk, small enough that the
// file's dirty pages never pile up far ahead of it.
constexpr off_t kWritebackStep = 8 << 20;

}  // namespace

tl::expected<void, int> FileWriter::append(std::span<const std::byte> bytes) {
  if (gathered_.size() + bytes.size() > kGatherBytes) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  // A piece as large as a whole write goes straight through.
  if (bytes.size() >= kGatherBytes) return write_out(bytes);
  gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
  return {};
}

tl::expected<void, int> FileWriter::flush() {
  if (gathered_.empty()) return {};
  if (auto written = write_out(gathered_); !written) return written;
  gathered_.clear();
  return {};
}

tl::expected<void, int> FileWriter::write_out(std::span<const std::byte> bytes) {
  if (auto written = write_all(fd_, bytes); !written) return written;
  written_ += static_cast<off_t>(bytes.size());
  start_writeback();
  return {};
}

tl::expected<void, int> FileWriter::sync() {
  if (auto flushed = flush(); !flushed) return flushed;
  if (retry_interrupted([&] { return ::fsync(fd_); }) != 0) return tl::unexpected(errno);
  return {};
}

void FileWriter::start_writeback() {
  const off_t pending = written_ - writeback_from_;
  if (pending < kWritebackStep) return;
  // Only a hint: whatever it does not do, the final fsync does and reports.
  (void)::sync_file_range(fd_, writeback_from_, pending, SYNC_FILE_RANGE_WRITE);
  writeback_from_ = written_;
}

}  // namespace ostrel
