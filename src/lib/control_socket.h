// The control socket: scripts and `ostrel ctl` drive a running client through it.
//
// A Unix stream socket at $XDG_RUNTIME_DIR/ostrel/control.sock (folder 0700,
// socket 0600; a peer with another uid is turned away). One JSON object per line:
//   {"cmd": name, "args": {...}}  ->  {"ok": result} or {"err": text}
//   {"cmd": "subscribe"}          ->  {"ok": null}, then {"event": name, "payload": record} lines
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "lib/command_dispatcher.h"
#include "platform/event_sink.h"

namespace ostrel::lib {

// The socket's path for this user: under XDG_RUNTIME_DIR, else under the system
// temporary folder in a folder named after the uid. Creates the folder (0700) and
// refuses one that another user owns or that others can enter.
Result<std::string> control_socket_path();

class ControlServer final : public platform::EventSink {
 public:
  // Binds and listens at `path` (a stale socket there is replaced). Commands go
  // to `dispatcher`, which must outlive the server.
  static Result<std::unique_ptr<ControlServer>> start(const std::string& path,
                                                      CommandDispatcher& dispatcher);
  ~ControlServer() override;
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Streams the event to every subscribed connection. Any thread.
  void emit(std::string_view event, const Json& payload) override;

 private:
  ControlServer(int listen_fd, std::string path, CommandDispatcher& dispatcher);
  void accept_loop();
  void serve(int fd);

  int listen_fd_;
  std::string path_;
  CommandDispatcher& dispatcher_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::vector<int> subscribers_;      // guarded by mutex_
  std::vector<int> connections_;      // guarded by mutex_
  std::vector<std::thread> threads_;  // guarded by mutex_
  std::thread acceptor_;
};

// The client side: one command, or the event stream. Used by `ostrel ctl`.
class ControlClient {
 public:
  static Result<ControlClient> connect(const std::string& path);
  ~ControlClient();
  ControlClient(ControlClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;
  ControlClient& operator=(ControlClient&&) = delete;

  // Sends one request and reads its reply line as JSON.
  Result<Json> request(const Json& message);
  // Reads the next line (an event after "subscribe"); an error when the server went away.
  Result<Json> read_message();

 private:
  explicit ControlClient(int fd) : fd_(fd) {}
  int fd_;
  std::string buffer_;
};

}  // namespace ostrel::lib
