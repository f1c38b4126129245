// A peer of one of the client's Unix sockets, able to misbehave: stop reading, send a line
// without its end. Every wait gives up after a few seconds, so a server that hangs fails the
// test rather than hanging it.
#pragma once

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace ostrel::testing {

class SocketPeer {
 public:
  explicit SocketPeer(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }

  bool connected() const { return connected_; }

  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // The next line without its newline; nullopt when the server closed or said nothing in time.
  std::optional<std::string> read_line() {
    for (;;) {
      if (size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[65536];
      ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Nothing arrives for `limit`.
  bool quiet_for(std::chrono::milliseconds limit) {
    if (buffer_.find('\n') != std::string::npos) return false;
    pollfd entry{.fd = fd_.get(), .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, static_cast<int>(limit.count())) == 0;
  }

  // Waits until the server has started writing to us.
  bool readable_within(std::chrono::milliseconds limit) {
    pollfd entry{.fd = fd_.get(), .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1;
  }

  // Waits for the server to hang up, without reading what is queued.
  bool hung_up_within(std::chrono::milliseconds limit) {
    pollfd entry{.fd = fd_.get(), .events = POLLRDHUP, .revents = 0};
    return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1 &&
           (entry.revents & (POLLHUP | POLLRDHUP)) != 0;
  }

  // Reads until the server hangs up; false if it keeps the line open.
  bool drain_until_closed() {
    char chunk[65536];
    for (;;) {
      ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  UniqueFd fd_;
  bool connected_ = false;
  std::string buffer_;
};

}  // namespace ostrel::testing
