#include "lib/control_socket.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include <fmt/format.h>

namespace ostrel::lib {
namespace {

std::string errno_text() { return strerror(errno); }

// With `dont_wait`, gives up instead of blocking on a peer that stopped reading.
bool write_all(int fd, std::string_view data, bool dont_wait = false) {
  int flags = MSG_NOSIGNAL | (dont_wait ? MSG_DONTWAIT : 0);
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), flags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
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
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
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
    return fail(fmt::format("{}: {}", folder, errno_text()));
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return fail(fmt::format("{}: {}", folder, errno_text()));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return fail(fmt::format("{}: папка принадлежит другому пользователю", folder));
  }
  if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail(fmt::format("{}: {}", folder, errno_text()));
  }
  return {};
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

Result<std::unique_ptr<ControlServer>> ControlServer::start(const std::string& path,
                                                            CommandDispatcher& dispatcher) {
  sockaddr_un address = TRY(socket_address(path));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("сокет управления: " + errno_text());
  ::unlink(path.c_str());
  // Created 0600 from the start: no window in which another user could connect.
  mode_t old_mask = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd, 16) != 0) {
    std::string text = errno_text();
    ::close(fd);
    return fail(fmt::format("сокет управления {}: {}", path, text));
  }
  return std::unique_ptr<ControlServer>(new ControlServer(fd, path, dispatcher));
}

ControlServer::ControlServer(int listen_fd, std::string path, CommandDispatcher& dispatcher)
    : listen_fd_(listen_fd), path_(std::move(path)), dispatcher_(dispatcher) {
  acceptor_ = std::thread([this] { accept_loop(); });
}

ControlServer::~ControlServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
  ::unlink(path_.c_str());
}

void ControlServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void ControlServer::serve(int fd) {
  std::string buffer;
  while (auto line = read_line(fd, buffer)) {
    Json reply;
    Json message = Json::parse(*line, nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      reply = {{"err", "ожидался объект {\"cmd\": ..., \"args\": {...}}"}};
    } else if (message["cmd"] == "subscribe") {
      std::lock_guard lock(mutex_);
      subscribers_.push_back(fd);
      reply = {{"ok", nullptr}};
    } else {
      Json args = message.contains("args") ? message["args"] : Json::object();
      Reply answer = dispatcher_.call_and_wait(message["cmd"].get<std::string>(), args);
      reply = answer.ok ? Json{{"ok", answer.value}} : Json{{"err", answer.value}};
    }
    std::lock_guard lock(mutex_);  // one writer at a time per socket (events too)
    if (!write_all(fd, reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n")) break;
  }
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, fd);
  std::erase(connections_, fd);
  ::close(fd);
}

void ControlServer::emit(std::string_view event, const Json& payload) {
  std::string line = Json{{"event", event}, {"payload", payload}}.dump(
                         -1, ' ', false, Json::error_handler_t::replace) +
                     "\n";
  std::lock_guard lock(mutex_);
  // Events come from worker threads, which must never wait on a slow reader: one
  // that cannot take a line at once is cut off.
  for (int fd : subscribers_) {
    if (!write_all(fd, line, true)) ::shutdown(fd, SHUT_RDWR);
  }
}

Result<ControlClient> ControlClient::connect(const std::string& path) {
  sockaddr_un address = TRY(socket_address(path));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::string text = errno_text();
    ::close(fd);
    return fail(fmt::format("Ostrel не запущен ({}: {})", path, text));
  }
  return ControlClient(fd);
}

ControlClient::~ControlClient() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Json> ControlClient::request(const Json& message) {
  if (!write_all(fd_, message.dump() + "\n")) return fail("соединение с Ostrel прервано");
  return read_message();
}

Result<Json> ControlClient::read_message() {
  auto line = read_line(fd_, buffer_);
  if (!line) return fail("соединение с Ostrel прервано");
  Json message = Json::parse(*line, nullptr, false);
  if (message.is_discarded()) return fail("непонятный ответ: " + *line);
  return message;
}

}  // namespace ostrel::lib
