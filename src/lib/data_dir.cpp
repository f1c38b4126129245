/*
 * Works out the per-user data folder and makes sure only one process uses it at a time.
 * resolve_data_dir passes the environment to the pure rule in data_dir_for. InstanceLock::acquire
 * creates or opens instance.lock inside that folder, takes an exclusive flock on it, and keeps the
 * descriptor for as long as the object lives. The folder must already exist, because open creates
 * only the file.
 */
#include "lib/data_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "base/system_text.h"

namespace ostrel::lib {

std::optional<std::string> data_dir_for(const char* xdg_data_home, const char* home) {
  // A relative or empty XDG_DATA_HOME is ignored and falls through to HOME; "/x" gives
  // "/x/ru.ostrel.desktop".
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    return fmt::format("{}/{}", xdg_data_home, kAppId);
  }
  // HOME="/home/u" gives "/home/u/.local/share/ru.ostrel.desktop"; an empty HOME yields nullopt.
  if (home != nullptr && home[0] != '\0') return fmt::format("{}/.local/share/{}", home, kAppId);
  return std::nullopt;
}

Result<std::string> resolve_data_dir() {
  auto dir = data_dir_for(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!dir) return fail("не найдена папка данных: не заданы XDG_DATA_HOME и HOME");
  return *dir;
}

std::string default_folder_for(const char* home) {
  // A relative path, resolved against the working directory.
  if (home == nullptr) return "./Ostrel";
  return fmt::format("{}/Ostrel", home);
}

Result<InstanceLock> InstanceLock::acquire(const std::string& data_dir) {
  std::string path = data_dir + "/instance.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("{}: {}", path, system_text(errno)));
  // LOCK_NB turns a lock held elsewhere into an immediate EWOULDBLOCK instead of a wait.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may overwrite errno.
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return fail(fmt::format("Ostrel уже запущен с папкой данных {}", data_dir));
    }
    return fail(fmt::format("{}: {}", path, system_text(error)));
  }
  return InstanceLock(fd);
}

// The moved-from object gets -1, so its destructor leaves the descriptor that now holds the lock
// open.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace ostrel::lib
