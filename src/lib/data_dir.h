// Where Ostrel keeps its files, and the guard against two copies using them.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace ostrel::lib {

inline constexpr const char* kAppId = "ru.ostrel.desktop";

// $XDG_DATA_HOME/<app id> when XDG_DATA_HOME is absolute, else
// $HOME/.local/share/<app id>. Fails when neither can be worked out. Reads the
// environment; does not create anything.
Result<std::string> resolve_data_dir();

// The pure rule behind resolve_data_dir, for the given variable values.
std::optional<std::string> data_dir_for(const char* xdg_data_home, const char* home);

// "Ostrel" in the home folder, or "./Ostrel" when HOME is not set.
std::string default_folder_for(const char* home);

// An exclusive lock on the data directory, held while the object lives. A second
// process asking for the same directory is refused at once (no waiting), so two
// engines never work on the same databases.
class InstanceLock {
 public:
  static Result<InstanceLock> acquire(const std::string& data_dir);
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  InstanceLock& operator=(InstanceLock&&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace ostrel::lib
