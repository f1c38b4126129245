#include "devdisk/part_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "base/fd_io.h"
#include "base/system_text.h"
#include "base/unique_fd.h"

namespace ostrel::devdisk {
namespace {

Error storage_error(int code) {
  return Error{fmt::format("Ошибка хранилища: {}", system_text(code))};
}

}  // namespace

Result<PartStore> PartStore::open(const std::string& folder) {
  if (!folder.empty()) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) return fail(fmt::format("Ошибка хранилища: {}: {}", folder, made.message()));
  }
  return PartStore(folder);
}

std::string PartStore::path_of(std::int64_t upload, std::int64_t index) const {
  return fmt::format("{}/{}.{}", folder_, upload, index);
}

Result<void> PartStore::put(std::int64_t upload, std::int64_t index, std::string_view bytes) {
  if (folder_.empty()) {
    memory_[{upload, index}] = std::string(bytes);
    return {};
  }
  const std::string path = path_of(upload, index);
  UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.valid()) return tl::unexpected(storage_error(errno));
  if (auto written = write_all(out.get(), std::as_bytes(std::span(bytes))); !written) {
    return tl::unexpected(storage_error(written.error()));
  }
  if (::close(out.release()) != 0) return tl::unexpected(storage_error(errno));
  return {};
}

Result<bool> PartStore::append_all(std::int64_t upload, std::int64_t parts,
                                   std::string& out) const {
  for (std::int64_t index = 0; index < parts; ++index) {
    if (folder_.empty()) {
      const auto found = memory_.find({upload, index});
      if (found == memory_.end()) return false;
      out += found->second;
      continue;
    }
    UniqueFd in(::open(path_of(upload, index).c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid() && errno == ENOENT) return false;
    if (!in.valid()) return tl::unexpected(storage_error(errno));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return tl::unexpected(storage_error(errno));
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(info.st_size));
    auto read = read_full(in.get(), std::as_writable_bytes(std::span(out).subspan(at)));
    if (!read) return tl::unexpected(storage_error(read.error()));
    out.resize(at + *read);
  }
  return true;
}

void PartStore::drop(std::int64_t upload, std::int64_t parts) {
  for (std::int64_t index = 0; index < parts; ++index) {
    if (folder_.empty()) {
      memory_.erase({upload, index});
    } else {
      (void)::unlink(path_of(upload, index).c_str());
    }
  }
}

}  // namespace ostrel::devdisk
