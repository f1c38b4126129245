#include "lib/control_socket.h"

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
#include <filesystem>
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
constexpr size_t kReadChunk = 64 * 1024;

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

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return fail("путь сокета слишком длинный: " + path);
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// A private folder: ours, not a symbolic link, closed to everyone else.
Result<void> ensure_private_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("{}: {}", folder, system_text(errno)));
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return fail(fmt::format("{}: {}", folder, system_text(errno)));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return fail(fmt::format("{}: папка принадлежит другому пользователю", folder));
  }
  if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail(fmt::format("{}: {}", folder, system_text(errno)));
  }
  return {};
}

// Succeeds when `path` is free or holds a socket nobody listens on any more.
Result<void> check_nobody_answers(const std::string& path, const sockaddr_un& address) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return fail(fmt::format("сокет управления {}: {}", path, system_text(errno)));
  }
  if (!S_ISSOCK(info.st_mode)) {
    return fail(
        fmt::format("на месте сокета управления {} лежит что-то другое; уберите это", path));
  }
  // Non-blocking, so a live server with a full backlog counts as live instead of
  // holding us up.
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe.valid()) return fail("сокет управления: " + system_text(errno));
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
      errno == EAGAIN || errno == EINPROGRESS) {
    return fail(
        fmt::format("Ostrel уже запущен: на сокете управления {} отвечает другой экземпляр", path));
  }
  if (errno == ECONNREFUSED) return {};
  return fail(fmt::format("сокет управления {}: {}", path, system_text(errno)));
}

}  // namespace

Result<std::string> control_socket_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base;
  if (runtime != nullptr && runtime[0] == '/') {
    base = runtime;
  } else {
    base = (std::filesystem::temp_directory_path() / fmt::format("ostrel-{}", ::getuid())).string();
    TRY(ensure_private_folder(base));
  }
  std::string folder = base + "/ostrel";
  TRY(ensure_private_folder(folder));
  return folder + "/control.sock";
}

namespace {

struct Connection {
  UniqueFd fd;
  std::string input;             // received, not yet taken as requests
  std::string output;            // lines queued for the client
  size_t written = 0;            // how much of `output` has gone out
  Clock::time_point moved;       // when output was queued into an empty box, or last went out
  Clock::time_point idle_since;  // when it last had nothing to do: accepted, or answered
  bool subscribed = false;
  bool busy = false;         // a command runs; the next request waits for its reply
  bool input_ended = false;  // the client sends nothing more
  bool closing = false;      // close once the output is out
  bool dead = false;         // close now

  size_t pending() const { return output.size() - written; }

  // Waiting for a request that has not come: neither running one, nor answering,
  // nor holding a complete line. Subscribers only listen, so they never wait.
  bool awaits_request() const {
    return !subscribed && !busy && !closing && pending() == 0 &&
           input.find('\n') == std::string::npos;
  }

  void queue(std::string_view line) {
    if (pending() == 0) moved = Clock::now();
    output += line;
  }
};

}  // namespace

struct ControlServer::Hub {
  std::mutex mutex;
  std::map<uint64_t, Connection> connections;  // guarded by mutex
  bool stopping = false;                       // guarded by mutex
  UniqueFd wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};

  void wake_up() const {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
  }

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
  const sockaddr_un address = TRY(socket_address(path));
  auto hub = std::make_shared<Hub>();
  if (!hub->wake.valid()) return fail("сокет управления: " + system_text(errno));
  // The new socket is made under a temporary name, closed to others, and only then
  // put in place; the folder is locked meanwhile, so two starting at once cannot
  // both find the place free.
  std::string folder = std::filesystem::path(path).parent_path().string();
  UniqueFd folder_fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid() || ::flock(folder_fd.get(), LOCK_EX) != 0) {
    return fail(fmt::format("сокет управления {}: {}", path, system_text(errno)));
  }
  TRY(check_nobody_answers(path, address));

  std::string temporary = fmt::format("{}.{}", path, ::getpid());
  const sockaddr_un temporary_address = TRY(socket_address(temporary));
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return fail("сокет управления: " + system_text(errno));
  ::unlink(temporary.c_str());  // left by an earlier process that had our pid
  bool placed = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&temporary_address),
                       sizeof temporary_address) == 0 &&
                ::chmod(temporary.c_str(), 0600) == 0 && ::listen(listener.get(), 64) == 0 &&
                ::rename(temporary.c_str(), path.c_str()) == 0;
  struct stat info {};
  if (!placed || ::lstat(path.c_str(), &info) != 0) {
    std::string text = system_text(errno);
    ::unlink(temporary.c_str());
    return fail(fmt::format("сокет управления {}: {}", path, text));
  }
  return std::unique_ptr<ControlServer>(new ControlServer(std::move(listener), path, info.st_ino,
                                                          std::move(hub), dispatcher, reply_timeout,
                                                          request_timeout));
}

ControlServer::ControlServer(UniqueFd listener, std::string path, ino_t inode,
                             std::shared_ptr<Hub> hub, CommandDispatcher& dispatcher,
                             std::chrono::milliseconds reply_timeout,
                             std::chrono::milliseconds request_timeout)
    : listener_(std::move(listener)),
      path_(std::move(path)),
      inode_(inode),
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
  struct stat info {};
  if (::lstat(path_.c_str(), &info) == 0 && info.st_ino == inode_) ::unlink(path_.c_str());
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

// Moves what the socket takes now in either direction; never waits.
void exchange(Connection& connection, short revents) {
  // A client that hung up may have left requests behind: they are still read and
  // run; only an answer has nobody to go to.
  if ((revents & (POLLERR | POLLNVAL)) != 0 || ((revents & POLLHUP) != 0 && connection.busy)) {
    connection.dead = true;
    return;
  }
  if ((revents & (POLLOUT | POLLHUP)) != 0 && connection.pending() > 0) {
    ssize_t n = ::send(connection.fd.get(), connection.output.data() + connection.written,
                       connection.pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      connection.written += static_cast<size_t>(n);
      connection.moved = Clock::now();
      if (connection.pending() == 0) {
        connection.output.clear();
        connection.written = 0;
        connection.idle_since = connection.moved;
      } else if (connection.written >= kReadChunk &&
                 connection.written * 2 >= connection.output.size()) {
        connection.output.erase(0, connection.written);
        connection.written = 0;
      }
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      connection.dead = true;
    }
  }
  if ((revents & (POLLIN | POLLHUP)) != 0 && connection.pending() == 0) {
    char chunk[kReadChunk];
    ssize_t n = ::recv(connection.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      connection.input.append(chunk, static_cast<size_t>(n));
    } else if (n == 0) {
      connection.input_ended = true;
    } else if (errno != EAGAIN && errno != EINTR) {
      connection.dead = true;
    }
  }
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
        return c.dead || (c.closing && c.pending() == 0) ||
               (c.pending() > 0 && now - c.moved >= reply_timeout_) ||
               (c.awaits_request() && now - c.idle_since >= request_timeout_);
      });
      for (auto& [id, connection] : hub_->connections) {
        short events = 0;
        if (connection.pending() > 0) {
          events = POLLOUT;
          auto left =
              std::chrono::ceil<std::chrono::milliseconds>(connection.moved + reply_timeout_ - now);
          int left_ms = static_cast<int>(std::max<int64_t>(left.count(), 0));
          timeout_ms = timeout_ms < 0 ? left_ms : std::min(timeout_ms, left_ms);
        } else if (!connection.busy && !connection.closing) {
          events = POLLIN;
        }
        if (connection.awaits_request()) {
          auto left = std::chrono::ceil<std::chrono::milliseconds>(connection.idle_since +
                                                                   request_timeout_ - now);
          int left_ms = static_cast<int>(std::max<int64_t>(left.count(), 0));
          timeout_ms = timeout_ms < 0 ? left_ms : std::min(timeout_ms, left_ms);
        }
        polled.push_back({connection.fd.get(), events, 0});
        polled_ids.push_back(id);
      }
    }
    const size_t wake_index = polled.size();
    polled.push_back({hub_->wake.get(), POLLIN, 0});
    polled.push_back({listener_.get(), POLLIN, 0});
    if (::poll(polled.data(), polled.size(), timeout_ms) < 0) continue;  // EINTR

    if ((polled[wake_index].revents & POLLIN) != 0) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(hub_->wake.get(), &count, sizeof count);
    }
    if ((polled[wake_index + 1].revents & POLLIN) != 0) {
      for (;;) {
        UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.valid()) {
          // Out of descriptors or memory: the client waits in the backlog meanwhile.
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          break;
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != ::getuid()) {
          continue;
        }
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
