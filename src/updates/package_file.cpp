#include "updates/package_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/unique_fd.h"

namespace ostrel::updates {

Result<void> write_package_file(const std::filesystem::path& path, const std::string& bytes) {
  const auto failed = [&](int error) {
    return fail(
        fmt::format("не удалось записать пакет в {}: {}", path.string(), std::strerror(error)));
  };
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return failed(errno);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    written += static_cast<size_t>(n);
  }
  if (::close(fd.release()) != 0) return failed(errno);
  return {};
}

}  // namespace ostrel::updates
