// What another local user meets: an attempt made in a child process that has become the user
// "nobody" (no groups), and the permission modes the checks compare.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

namespace ostrel::testing {

inline constexpr uid_t kNobody = 65534;

// Only root can become another user.
inline bool can_act_as_other_user() { return ::geteuid() == 0; }

// Runs `attempt` (a system call's result: negative with errno set on failure) as "nobody":
// 0 when it succeeded, else its errno; -1 when the child could not become "nobody" or died.
inline int errno_as_other_user(const std::function<int()>& attempt) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(255);
    }
    const int result = attempt();
    ::_exit(result >= 0 ? 0 : (errno > 0 && errno < 255 ? errno : 254));
  }
  if (child < 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  return code >= 254 ? -1 : code;
}

// The permission bits of what stands at `path` in octal ("600"), not following a link at its
// end; "none" when nothing stands there.
inline std::string mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "none";
  return fmt::format("{:o}", info.st_mode & 07777);
}

// Sets the process's umask for its own life and puts the old one back.
class UmaskFor {
 public:
  explicit UmaskFor(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskFor() { ::umask(old_); }
  UmaskFor(const UmaskFor&) = delete;
  UmaskFor& operator=(const UmaskFor&) = delete;

 private:
  mode_t old_;
};

}  // namespace ostrel::testing
