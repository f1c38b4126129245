/*
 * Keeps a downloaded package on disk: it creates the file owner-only without following links,
 * writes pieces to it, and removes it when the PackageFile that owns it goes away.
 */
#include "updates/package_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "base/fd_io.h"
#include "base/system_text.h"
#include "updates/update_facility.h"

namespace ostrel::updates {
namespace {

Error write_failed(const std::filesystem::path& path, int error) {
  return Error{
      fmt::format("не удалось записать пакет в {}: {}", path.string(), system_text(error))};
}

}  // namespace

PackageFile::~PackageFile() {
  std::error_code ignored;
  // An empty path means the file's ownership has moved on. Removal errors are ignored because a
  // destructor cannot report them.
  if (!path_.empty()) std::filesystem::remove(path_, ignored);
}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    std::error_code ignored;
    // The file this object owned is removed before it takes the other's path. The other is left
    // empty, so its destructor removes nothing.
    if (!path_.empty()) std::filesystem::remove(path_, ignored);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

Result<UniqueFd> create_package_file(const std::filesystem::path& path) {
  // O_TRUNC empties a leftover file, and the 0600 mode given to open takes effect only when the
  // file is new.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  // One left by an earlier release may be wider.
  if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0)
    return tl::unexpected(write_failed(path, errno));
  return fd;
}

Result<void> write_all(int fd, std::span<const std::byte> bytes,
                       const std::filesystem::path& path) {
  if (auto written = ostrel::write_all(fd, bytes); !written) {
    return tl::unexpected(write_failed(path, written.error()));
  }
  return {};
}

bool file_starts_with(const std::filesystem::path& path, std::string_view magic) {
  std::ifstream in(path, std::ios::binary);
  std::string start(magic.size(), '\0');
  // A file shorter than `magic` makes the read fail, so the answer is false.
  return in.read(start.data(), static_cast<std::streamsize>(start.size())) && start == magic;
}

}  // namespace ostrel::updates
