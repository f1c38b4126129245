#include "lib/control_socket.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/fd_io.h"
#include "base/system_text.h"

namespace ostrel::lib {
namespace {

using Clock = std::chrono::steady_clock;

// Beyond these a client is turned away: fds and memory are the engine's too.
constexpr size_t kMaxConnections = 64;
constexpr size_t kMaxQueuedEvents = size_t{8} << 20;

constexpr SocketNames kControlNames{"сокет управления", "сокета управления", "сокете управления"};

std::string to_line(const Json& message) {
  return message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// One line from `fd`, keeping what follows it in `buffer`; nullopt at the end.
std::optional<std::string> read_line(int fd, std::string& buffer) {
  for (;;) {
    size_t newline = buffer.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      return line;
    }
    char chunk[4096];
    ssize_t n = retry_interrupted([&] { return ::recv(fd, chunk, sizeof chunk, 0); });
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

Result<std::string> control_socket_path() { return runtime_socket_path("control.sock"); }

namespace {

struct Connection : LineConnection {
  Clock::time_point idle_since;  // when it last had nothing to do: accepted, or answered
  bool subscribed = false;
  bool busy = false;     // a command runs; the next request waits for its reply
  bool closing = false;  // close once the output is out

  // Waiting for a request that has not come: neither running one, nor answering,
  // nor holding a complete line. Subscribers only listen, so they never wait.
  bool awaits_request() const {
    return !subscribed && !busy && !closing && pending() == 0 &&
           input.find('\n') == std::string::npos;
  }
};

}  // namespace

struct ControlServer::Hub {
  std::mutex mutex;
  std::map<uint64_t, Connection> connections;  // guarded by mutex
  bool stopping = false;                       // guarded by mutex
  Waker wake;

  void wake_up() const { wake.wake(); }

  void deliver(uint64_t id, const Reply& reply) {
    Json answer = reply.ok ? Json{{"ok", reply.value}} : Json{{"err", reply.value}};
    if (!reply.code.empty()) answer["code"] = reply.code;
    std::string line = to_line(answer);
    {
      std::lock_guard lock(mutex);
      auto it = connections.find(id);
      if (it == connections.end()) return;  // the client left meanwhile
      it->second.busy = false;
      it->second.idle_since = Clock::now();
      it->second.queue(line);
    }
    wake_up();
  }
};

Result<std::unique_ptr<ControlServer>> ControlServer::start(
    const std::string& path, CommandDispatcher& dispatcher, std::chrono::milliseconds reply_timeout,
    std::chrono::milliseconds request_timeout) {
  auto hub = std::make_shared<Hub>();
  if (!hub->wake.valid()) return fail("сокет управления: " + system_text(errno));
  ListeningSocket listener = TRY(ListeningSocket::listen(path, kControlNames));
  return std::unique_ptr<ControlServer>(new ControlServer(
      std::move(listener), std::move(hub), dispatcher, reply_timeout, request_timeout));
}

ControlServer::ControlServer(ListeningSocket listener, std::shared_ptr<Hub> hub,
                             CommandDispatcher& dispatcher, std::chrono::milliseconds reply_timeout,
                             std::chrono::milliseconds request_timeout)
    : listener_(std::move(listener)),
      dispatcher_(dispatcher),
      reply_timeout_(reply_timeout),
      request_timeout_(request_timeout),
      hub_(std::move(hub)) {
  thread_ = std::thread([this] { run(); });
}

ControlServer::~ControlServer() {
  {
    std::lock_guard lock(hub_->mutex);
    hub_->stopping = true;
  }
  hub_->wake_up();
  thread_.join();
  {
    std::lock_guard lock(hub_->mutex);
    hub_->connections.clear();
  }
}

void ControlServer::emit(std::string_view event, const Json& payload) {
  std::string line = to_line(Json{{"event", event}, {"payload", payload}});
  bool queued = false;
  {
    std::lock_guard lock(hub_->mutex);
    for (auto& [id, connection] : hub_->connections) {
      if (!connection.subscribed) continue;
      if (connection.pending() + line.size() > kMaxQueuedEvents) {
        connection.dead = true;  // far behind: cut off now rather than hold more
      } else {
        connection.queue(line);
      }
      queued = true;
    }
  }
  if (queued) hub_->wake_up();
}

namespace {

// A client that hung up may have left requests behind: they are still read and run; only an
// answer has nobody to go to.
void exchange(Connection& connection, short revents) {
  if (connection.exchange(revents, connection.busy)) connection.idle_since = connection.moved;
}

// A full table keeps a place for a newcomer by closing the connection that has
// waited longest without sending a request; false when every one is at work.
bool make_room(std::map<uint64_t, Connection>& connections) {
  auto oldest = connections.end();
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    if (it->second.awaits_request() &&
        (oldest == connections.end() || it->second.idle_since < oldest->second.idle_since)) {
      oldest = it;
    }
  }
  if (oldest == connections.end()) return false;
  connections.erase(oldest);
  return true;
}

struct Request {
  uint64_t id;
  std::string cmd;
  Json args;
};

// Takes the next request line of an idle connection: answers what needs no
// command here, and hands the rest back to be dispatched.
std::optional<Request> take_request(uint64_t id, Connection& connection) {
  if (connection.busy || connection.closing || connection.dead || connection.pending() > 0) {
    return std::nullopt;
  }
  auto length = request_line_length(connection.input);
  if (!length) {
    connection.queue(to_line({{"err", length.error().text}}));
    connection.input.clear();
    connection.closing = true;
    return std::nullopt;
  }
  if (!*length) {
    if (connection.input_ended) connection.closing = true;
    return std::nullopt;
  }
  auto request = read_request(std::string_view(connection.input).substr(0, **length));
  connection.input.erase(0, **length + 1);
  if (!request) {
    connection.queue(to_line({{"err", request.error().text}}));
    return std::nullopt;
  }
  if (request->cmd == "subscribe") {
    connection.subscribed = true;
    connection.queue(to_line({{"ok", nullptr}}));
    return std::nullopt;
  }
  connection.busy = true;
  return Request{id, std::move(request->cmd), std::move(request->args)};
}

}  // namespace

void ControlServer::run() {
  uint64_t next_id = 0;
  std::vector<pollfd> polled;
  std::vector<uint64_t> polled_ids;
  std::vector<Request> requests;
  for (;;) {
    polled.clear();
    polled_ids.clear();
    int timeout_ms = -1;
    {
      std::lock_guard lock(hub_->mutex);
      if (hub_->stopping) return;
      const auto now = Clock::now();
      std::erase_if(hub_->connections, [&](const auto& item) {
        const Connection& c = item.second;
        return c.dead || (c.closing && c.pending() == 0) || c.stalled(now, reply_timeout_) ||
               (c.awaits_request() && now - c.idle_since >= request_timeout_);
      });
      for (auto& [id, connection] : hub_->connections) {
        short events = 0;
        if (connection.pending() > 0) {
          events = POLLOUT;
          timeout_ms = earlier_timeout(timeout_ms, connection.moved + reply_timeout_, now);
        } else if (!connection.busy && !connection.closing) {
          events = POLLIN;
        }
        if (connection.awaits_request()) {
          timeout_ms = earlier_timeout(timeout_ms, connection.idle_since + request_timeout_, now);
        }
        polled.push_back({connection.fd.get(), events, 0});
        polled_ids.push_back(id);
      }
    }
    const size_t wake_index = polled.size();
    polled.push_back({hub_->wake.fd(), POLLIN, 0});
    polled.push_back({listener_.fd(), POLLIN, 0});
    if (::poll(polled.data(), polled.size(), timeout_ms) < 0) continue;  // EINTR

    if ((polled[wake_index].revents & POLLIN) != 0) hub_->wake.clear();
    if ((polled[wake_index + 1].revents & POLLIN) != 0) {
      for (UniqueFd fd = listener_.accept_own(); fd.valid(); fd = listener_.accept_own()) {
        std::lock_guard lock(hub_->mutex);
        if (hub_->connections.size() >= kMaxConnections && !make_room(hub_->connections)) continue;
        Connection& connection = hub_->connections[next_id++];
        connection.fd = std::move(fd);
        connection.idle_since = Clock::now();
      }
    }

    requests.clear();
    {
      std::lock_guard lock(hub_->mutex);
      for (size_t i = 0; i < polled_ids.size(); ++i) {
        auto it = hub_->connections.find(polled_ids[i]);
        if (it == hub_->connections.end()) continue;
        exchange(it->second, polled[i].revents);
        if (auto request = take_request(it->first, it->second)) {
          requests.push_back(std::move(*request));
        }
      }
    }
    // Outside the lock: an unknown command is answered on this very thread.
    for (Request& request : requests) {
      dispatcher_.call(request.cmd, request.args,
                       [hub = hub_, id = request.id](Reply reply) { hub->deliver(id, reply); });
    }
  }
}

Result<ControlClient> ControlClient::connect(const std::string& path) {
  sockaddr_un address = TRY(socket_address(path));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(system_text(errno));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail(fmt::format("Ostrel не запущен ({}: {})", path, system_text(errno)));
  }
  return ControlClient(std::move(fd));
}

Result<Json> ControlClient::request(const Json& message) {
  // Blocking, which only the client side may be.
  const std::string line = message.dump() + "\n";
  if (!send_all(fd_.get(), std::as_bytes(std::span(line)))) {
    return fail("соединение с Ostrel прервано");
  }
  return read_message();
}

Result<Json> ControlClient::read_message() {
  auto line = read_line(fd_.get(), buffer_);
  if (!line) return fail("соединение с Ostrel прервано");
  Json message = Json::parse(*line, nullptr, false);
  if (message.is_discarded()) return fail("непонятный ответ: " + *line);
  return message;
}

}  // namespace ostrel::lib
