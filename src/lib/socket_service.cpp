/*
 * Provides the parts that a Unix socket server here builds on. These are a private runtime folder
 * for each user, and a listening socket put in place under a folder lock and removed only while it
 * is still its own. Accepting keeps only peers of the same uid. There is an eventfd waker, and a
 * connection that queues output and writes it without blocking. A server calls
 * ListeningSocket::listen once. Then, in its poll loop, it calls accept_own when the listener is
 * readable, exchange with each connection's revents, and earlier_timeout to bound its wait by the
 * reply deadlines.
 */
#include "lib/socket_service.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/system_text.h"

namespace ostrel::lib {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// A private folder: ours, not a symbolic link, closed to everyone else.
Result<void> ensure_private_folder(const std::string& folder) {
  // EEXIST is let through, so a folder that already exists is then checked like a new one.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("{}: {}", folder, system_text(errno)));
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return fail(fmt::format("{}: {}", folder, system_text(errno)));
  }
  // lstat does not follow links, so a symbolic link fails S_ISDIR here.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return fail(fmt::format("{}: папка принадлежит другому пользователю", folder));
  }
  // A folder of ours with group or other bits set is narrowed to 0700 rather than refused.
  if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail(fmt::format("{}: {}", folder, system_text(errno)));
  }
  return {};
}

// Succeeds when `path` is free or holds a socket nobody listens on any more.
Result<void> check_nobody_answers(const std::string& path, const sockaddr_un& address,
                                  const SocketNames& names) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // A missing path means the place is free.
    if (errno == ENOENT) return {};
    return fail(fmt::format("{} {}: {}", names.nominative, path, system_text(errno)));
  }
  if (!S_ISSOCK(info.st_mode)) {
    return fail(
        fmt::format("на месте {} {} лежит что-то другое; уберите это", names.genitive, path));
  }
  // Non-blocking, so a live server with a full backlog counts as live instead of
  // holding us up.
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe.valid()) return fail(fmt::format("{}: {}", names.nominative, system_text(errno)));
  // A connect that succeeds or is pending means something listens. EAGAIN is what a full backlog
  // gives a non-blocking Unix connect.
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
      errno == EAGAIN || errno == EINPROGRESS) {
    return fail(fmt::format("Ostrel уже запущен: на {} {} отвечает другой экземпляр",
                            names.prepositional, path));
  }
  // Refused: a socket file with no listener. The rename in listen replaces it.
  if (errno == ECONNREFUSED) return {};
  return fail(fmt::format("{} {}: {}", names.nominative, path, system_text(errno)));
}

}  // namespace

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating zero must fit in sun_path. A path exactly sizeof sun_path bytes
  // long is refused.
  if (path.size() >= sizeof address.sun_path) return fail("путь сокета слишком длинный: " + path);
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

Result<std::string> runtime_socket_path(std::string_view file_name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base;
  // Only an absolute XDG_RUNTIME_DIR is used. Otherwise a folder under the temp directory named
  // after the uid, such as ostrel-1000, is made and checked first.
  if (runtime != nullptr && runtime[0] == '/') {
    base = runtime;
  } else {
    base = (std::filesystem::temp_directory_path() / fmt::format("ostrel-{}", ::getuid())).string();
    TRY(ensure_private_folder(base));
  }
  std::string folder = base + "/ostrel";
  TRY(ensure_private_folder(folder));
  return fmt::format("{}/{}", folder, file_name);
}

Result<ListeningSocket> ListeningSocket::listen(const std::string& path, const SocketNames& names) {
  const sockaddr_un address = TRY(socket_address(path));
  // The new socket is made under a temporary name, closed to others, and only then
  // put in place; the folder is locked meanwhile, so two starting at once cannot
  // both find the place free.
  std::string folder = std::filesystem::path(path).parent_path().string();
  // An empty parent, as for a bare file name, means the current directory is locked.
  UniqueFd folder_fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The lock lasts as long as folder_fd does, which is until this function returns.
  if (!folder_fd.valid() || ::flock(folder_fd.get(), LOCK_EX) != 0) {
    return fail(fmt::format("{} {}: {}", names.nominative, path, system_text(errno)));
  }
  TRY(check_nobody_answers(path, address, names));

  // The temporary name is the path plus "." and the pid, for example shell.sock.4242.
  std::string temporary = fmt::format("{}.{}", path, ::getpid());
  const sockaddr_un temporary_address = TRY(socket_address(temporary));
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return fail(fmt::format("{}: {}", names.nominative, system_text(errno)));
  ::unlink(temporary.c_str());  // left by an earlier process that had our pid
  // Each step runs only if the one before it succeeded. The chmod comes before the rename, so the
  // socket only appears at `path` with 0600. The rename replaces a stale socket in one step.
  bool placed = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&temporary_address),
                       sizeof temporary_address) == 0 &&
                ::chmod(temporary.c_str(), 0600) == 0 && ::listen(listener.get(), 64) == 0 &&
                ::rename(temporary.c_str(), path.c_str()) == 0;
  struct stat info {};
  // The inode is read after the rename, so the destructor can tell this socket from one put there
  // later.
  if (!placed || ::lstat(path.c_str(), &info) != 0) {
    // errno is read before the unlink can change it.
    std::string text = system_text(errno);
    ::unlink(temporary.c_str());
    return fail(fmt::format("{} {}: {}", names.nominative, path, text));
  }
  return ListeningSocket(std::move(listener), path, info.st_ino);
}

ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), inode_(other.inode_) {
  // A moved-from socket has an empty path, so its destructor leaves the file alone.
  other.path_.clear();
}

ListeningSocket::~ListeningSocket() {
  if (path_.empty()) return;
  // The descriptor is closed before the file is checked.
  fd_ = UniqueFd();
  struct stat info {};
  // The file is unlinked only while it is still the inode this socket put there.
  if (::lstat(path_.c_str(), &info) == 0 && info.st_ino == inode_) ::unlink(path_.c_str());
}

UniqueFd ListeningSocket::accept_own() {
  for (;;) {
    // Non-blocking: with the backlog empty, accept4 fails with EAGAIN and the invalid descriptor
    // is returned, which ends the caller's accept loop.
    UniqueFd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.valid()) {
      // Out of descriptors or memory: the peer waits in the backlog meanwhile.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The pause keeps the poll loop from spinning while the listener stays readable.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return fd;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    // A peer whose credentials cannot be read, or whose uid differs, is let go, and the next one
    // is accepted.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
        peer.uid == ::getuid()) {
      return fd;
    }
  }
}

// Non-blocking eventfd: wakes add up in its counter, and clear reads it back to zero in one read.
Waker::Waker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void Waker::wake() const {
  std::uint64_t one = 1;
  // The result is ignored. A write that cannot add to the counter finds the descriptor already
  // readable.
  [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

void Waker::clear() const {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(fd_.get(), &count, sizeof count);
}

void LineConnection::queue(std::string_view line) {
  // moved marks when output began to wait. The reply timeout then counts from the first unsent
  // byte, not from the latest line queued.
  if (pending() == 0) moved = Clock::now();
  output += line;
}

bool LineConnection::exchange(short revents, bool hangup_fatal) {
  // With hangup_fatal false, a POLLHUP falls through, so the remaining output is tried and the end
  // of input is read.
  if ((revents & (POLLERR | POLLNVAL)) != 0 || ((revents & POLLHUP) != 0 && hangup_fatal)) {
    dead = true;
    return false;
  }
  bool drained = false;
  if ((revents & (POLLOUT | POLLHUP)) != 0 && pending() > 0) {
    ssize_t n = ::send(fd.get(), output.data() + written, pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      moved = Clock::now();
      if (pending() == 0) {
        output.clear();
        written = 0;
        drained = true;
      } else if (written >= kReadChunk && written * 2 >= output.size()) {
        output.erase(0, written);
        written = 0;
      }
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      dead = true;
    }
  }
  // Input is read only while no output waits. A peer that does not read its replies has its
  // requests left in the kernel.
  if ((revents & (POLLIN | POLLHUP)) != 0 && pending() == 0) {
    char chunk[kReadChunk];
    ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      input.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      // Zero bytes is the peer's orderly end of input.
      input_ended = true;
    } else if (errno != EAGAIN && errno != EINTR) {
      dead = true;
    }
  }
  return drained;
}

int earlier_timeout(int timeout_ms, std::chrono::steady_clock::time_point deadline,
                    std::chrono::steady_clock::time_point now) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  // Rounded up, so poll does not return just before the deadline. A deadline already passed gives
  // 0.
  int left_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
  // -1, waiting with no timeout, is replaced by the first deadline. For example, 500 and 320 ms
  // left give 320.
  return timeout_ms < 0 ? left_ms : std::min(timeout_ms, left_ms);
}

}  // namespace ostrel::lib
