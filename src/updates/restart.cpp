#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/system_text.h"
#include "updates/package_installer.h"

namespace ostrel::updates {
namespace {

// The running process's arguments, argv[0] included.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

}  // namespace

Result<void> restart_as(const std::filesystem::path& program) {
  std::vector<std::string> args = own_arguments();
  if (args.empty()) args.push_back(program.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The new program takes the instance lock, the control socket and the session bus name
  // afresh: none of the old descriptors may keep them.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    return fail(fmt::format("не удалось перезапустить программу: {}", system_text(errno)));
  }
  // Signals blocked on this thread would stay blocked in the new program.
  sigset_t none;
  sigset_t old;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &old);
  execv(program.c_str(), argv.data());
  const int failure = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return fail(fmt::format("не удалось перезапустить программу: {}", system_text(failure)));
}

}  // namespace ostrel::updates
