// What the client's local sockets (the control socket, the file manager's socket) share: their
// private folder, listening in place of a stale socket but never of a live one, turning away
// peers of another user, and connections whose lines move without ever blocking.
//
// Everything here is used by one server thread at a time, except Waker::wake (any thread).
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace ostrel::lib {

// The socket `file_name` for this user: under XDG_RUNTIME_DIR/ostrel, else under the system
// temporary folder in a folder named after the uid. Creates the folders (0700) and refuses one
// that another user owns; one that others can enter is closed to them.
Result<std::string> runtime_socket_path(std::string_view file_name);

// The address of a Unix socket at `path`; fails when the path is too long for one.
Result<sockaddr_un> socket_address(const std::string& path);

// How a socket is named in messages, in the three cases they need.
struct SocketNames {
  std::string_view nominative;     // "сокет управления"
  std::string_view genitive;       // "сокета управления"
  std::string_view prepositional;  // "сокете управления"
};

// A listening socket (0600) at a path, removed at the end if it is still the one made here.
class ListeningSocket {
 public:
  // Refuses when a server already answers at `path`, or when something other than a socket is
  // in the way; a stale socket is replaced. Two starting at once cannot both take the place.
  static Result<ListeningSocket> listen(const std::string& path, const SocketNames& names);
  ~ListeningSocket();
  ListeningSocket(ListeningSocket&& other) noexcept;
  ListeningSocket& operator=(ListeningSocket&&) = delete;
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  int fd() const { return fd_.get(); }

  // The next waiting connection of this user (non-blocking), skipping those of other users;
  // invalid when none waits. Out of descriptors, it pauses briefly and the peer waits.
  UniqueFd accept_own();

 private:
  ListeningSocket(UniqueFd fd, std::string path, ino_t inode)
      : fd_(std::move(fd)), path_(std::move(path)), inode_(inode) {}
  UniqueFd fd_;
  std::string path_;
  ino_t inode_ = 0;
};

// An eventfd that wakes a server's poll() from another thread.
class Waker {
 public:
  Waker();
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  void wake() const;
  // Takes the wake-ups that came, after poll() said so.
  void clear() const;

 private:
  UniqueFd fd_;
};

// One connection's buffered lines in both directions.
struct LineConnection {
  using Clock = std::chrono::steady_clock;

  UniqueFd fd;
  std::string input;         // received, not yet taken
  std::string output;        // lines queued for the peer
  std::size_t written = 0;   // how much of `output` has gone out
  Clock::time_point moved;   // when output was queued into an empty box, or last went out
  bool input_ended = false;  // the peer sends nothing more
  bool dead = false;         // close now

  std::size_t pending() const { return output.size() - written; }
  void queue(std::string_view line);

  // Moves what the socket takes now in either direction; never waits. Reads only while nothing
  // waits to go out, so a peer that does not read cannot make us hold more of its requests.
  // A hang-up with requests still read is not fatal unless `hangup_fatal`. Returns true when the
  // last of the output went out in this call.
  bool exchange(short revents, bool hangup_fatal);

  // Queued output has not moved for `timeout`: the peer takes nothing.
  bool stalled(Clock::time_point now, std::chrono::milliseconds timeout) const {
    return pending() > 0 && now - moved >= timeout;
  }
};

// Milliseconds from `now` until `deadline` (0 when past), folded into a poll() timeout where -1
// means none yet.
int earlier_timeout(int timeout_ms, std::chrono::steady_clock::time_point deadline,
                    std::chrono::steady_clock::time_point now);

}  // namespace ostrel::lib
