// The file manager's socket: the extensions of the file managers ask for the sync state of the
// paths they show, and hear of changes (docs/SHELL-PROTOCOL.md).
//
// $XDG_RUNTIME_DIR/ostrel/shell.sock beside the control socket, with its rules: folder 0700,
// socket 0600, a peer of another user turned away, writes that never block, a peer that takes
// nothing of what is queued for it for `reply_timeout` cut off, a request line longer than
// kMaxRequestLine closing its connection. Answers come from engine::PathStates alone.
//
// Per connection, the paths asked are remembered (the latest kMaxAskedPaths): a STATE line goes
// out when the state of one changes, and a ROOT line to every connection when the view changes
// wholly, after which the extension asks again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "engine/path_states.h"
#include "lib/control_socket.h"
#include "lib/socket_service.h"

namespace ostrel::lib {

inline constexpr std::size_t kMaxAskedPaths = 100'000;

// The socket's path for this user (see runtime_socket_path).
Result<std::string> shell_socket_path();

// Serves every connection from one thread with poll().
class ShellServer {
 public:
  // Listens at `path` as ListeningSocket does, and listens to `states`, which must outlive the
  // server (and have no other listener).
  static Result<std::unique_ptr<ShellServer>> start(
      const std::string& path, engine::PathStates& states,
      std::chrono::milliseconds reply_timeout = kReplyTimeout);
  // Stops listening to the states and closes every connection.
  ~ShellServer();
  ShellServer(const ShellServer&) = delete;
  ShellServer& operator=(const ShellServer&) = delete;

 private:
  ShellServer(ListeningSocket listener, std::shared_ptr<Waker> waker, engine::PathStates& states,
              std::chrono::milliseconds reply_timeout);
  void run();

  ListeningSocket listener_;
  std::shared_ptr<Waker> waker_;  // shared with the states' listener
  engine::PathStates& states_;
  const std::chrono::milliseconds reply_timeout_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace ostrel::lib
