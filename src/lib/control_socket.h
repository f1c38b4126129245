// The control socket: scripts and `ostrel ctl` drive a running client through it.
//
// A Unix stream socket at $XDG_RUNTIME_DIR/ostrel/control.sock (folder 0700,
// socket 0600; a peer with another uid is turned away). One JSON object per line:
//   {"cmd": name, "args": {...}}  ->  {"ok": result} or {"err": text}
//   {"cmd": "subscribe"}          ->  {"ok": null}, then {"event": name, "payload": record} lines
// Requests on one connection are answered in order, one at a time; a subscriber
// may go on sending commands, and their replies come in line with the events.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "base/unique_fd.h"
#include "lib/command_dispatcher.h"
#include "lib/control_request.h"
#include "lib/socket_service.h"
#include "platform/event_sink.h"

namespace ostrel::lib {

// A client that takes none of what is queued for it for this long is cut off.
inline constexpr std::chrono::milliseconds kReplyTimeout{3000};
// A connection that has no request running and sends no complete request line for
// this long is closed; subscribers, which only listen, are exempt.
inline constexpr std::chrono::milliseconds kRequestTimeout{5000};

// The socket's path for this user: under XDG_RUNTIME_DIR, else under the system
// temporary folder in a folder named after the uid. Creates the folder (0700) and
// refuses one that another user owns or that others can enter.
Result<std::string> control_socket_path();

// Serves every connection from one thread with poll(); commands run on the
// dispatcher's own threads and their replies are queued back. Nothing ever waits
// on a client: writes never block, and a client that stops reading is cut off
// after `reply_timeout` without progress.
class ControlServer final : public platform::EventSink {
 public:
  // Listens at `path`. Refuses when a server already answers there, or when
  // something other than a socket is in the way; a stale socket is replaced.
  // Commands go to `dispatcher`, which must outlive the server.
  static Result<std::unique_ptr<ControlServer>> start(
      const std::string& path, CommandDispatcher& dispatcher,
      std::chrono::milliseconds reply_timeout = kReplyTimeout,
      std::chrono::milliseconds request_timeout = kRequestTimeout);
  // Closes every connection; replies still being computed are dropped.
  ~ControlServer() override;
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Queues the event for every subscribed connection and returns. Any thread.
  void emit(std::string_view event, const Json& payload) override;

 private:
  struct Hub;

  ControlServer(ListeningSocket listener, std::shared_ptr<Hub> hub, CommandDispatcher& dispatcher,
                std::chrono::milliseconds reply_timeout, std::chrono::milliseconds request_timeout);
  void run();

  ListeningSocket listener_;
  CommandDispatcher& dispatcher_;
  const std::chrono::milliseconds reply_timeout_;
  const std::chrono::milliseconds request_timeout_;
  // Shared with replies in flight, which may arrive after the server is gone.
  std::shared_ptr<Hub> hub_;
  std::thread thread_;
};

// The client side: one command, or the event stream. Used by `ostrel ctl`.
class ControlClient {
 public:
  static Result<ControlClient> connect(const std::string& path);

  // Sends one request and reads its reply line as JSON.
  Result<Json> request(const Json& message);
  // Reads the next line (an event after "subscribe"); an error when the server went away.
  Result<Json> read_message();

 private:
  explicit ControlClient(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  std::string buffer_;
};

}  // namespace ostrel::lib
