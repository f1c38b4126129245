#include "relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.h"

namespace ostrel::bench {

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, which the timer is armed on

constexpr std::size_t kReadBytes = 64 * 1024;
// A side is not read while this much of it waits to go out.
constexpr std::size_t kMaxQueued = 8 << 20;

struct Piece {
  Clock::time_point due;
  std::string bytes;  // empty for the end of the stream
  std::size_t sent = 0;
  bool end = false;
};

// One way of a connection, from socket `from` to the other one.
struct Direction {
  std::deque<Piece> queue;
  std::size_t queued = 0;
  bool read_end = false;  // the source closed its side
  bool done = false;      // and the end was passed on
  bool blocked = false;   // the destination's buffer is full: wait until it is writable
};

struct Link;

// What an epoll event points at: a side of a link, or (link null) one of the loop's own files.
struct Mark {
  Link* link = nullptr;
  int side = 0;
};

// A relayed connection: socket 0 is the accepted one, socket 1 the one to the target;
// direction i carries what socket i reads to socket 1 - i.
struct Link {
  UniqueFd sockets[2];
  Direction directions[2];
  Mark marks[2];
  std::uint32_t interest[2] = {0, 0};
  bool broken = false;
  // Before this, nothing the client sent could have reached the target over a real link: a new
  // connection's handshake costs a round trip, which the relay's own accept does not.
  Clock::time_point handshake_done{};

  bool finished() const { return broken || (directions[0].done && directions[1].done); }
};

void set_no_delay(int socket) {
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::string errno_text(const char* what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

}  // namespace

struct Relay::Loop {
  UniqueFd listener, epoll, timer, stop;
  sockaddr_storage target{};
  socklen_t target_size = 0;
  Clock::duration one_way{};
  std::uint16_t port = 0;
  std::atomic<std::uint64_t> accepted{0};
  std::list<Link> links;
  std::vector<char> buffer = std::vector<char>(kReadBytes);
  Mark listener_mark, timer_mark, stop_mark;
  std::thread thread;

  void run() noexcept;
  void accept_all();
  void read_side(Link& link, int side);
  void flush(Link& link, int direction, Clock::time_point now);
  void update_interest(Link& link, int side);
  void arm_timer();
};

void Relay::Loop::run() noexcept {
  std::vector<epoll_event> events(64);
  for (;;) {
    const int count = ::epoll_wait(epoll.get(), events.data(), static_cast<int>(events.size()), -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < count; ++i) {
      auto* mark = static_cast<Mark*>(events[i].data.ptr);
      if (mark == &stop_mark) return;
      if (mark == &listener_mark) {
        accept_all();
      } else if (mark == &timer_mark) {
        std::uint64_t expirations = 0;
        [[maybe_unused]] const auto got = ::read(timer.get(), &expirations, sizeof expirations);
      } else {
        Link& link = *mark->link;
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) read_side(link, mark->side);
        // Direction 1 - side writes to this socket.
        if (events[i].events & EPOLLOUT) link.directions[1 - mark->side].blocked = false;
      }
    }
    const auto now = Clock::now();
    for (auto link = links.begin(); link != links.end();) {
      for (int direction = 0; direction < 2 && !link->broken; ++direction)
        flush(*link, direction, now);
      if (link->finished()) {
        link = links.erase(link);  // closes both sockets, which drops them from the epoll set
        continue;
      }
      update_interest(*link, 0);
      update_interest(*link, 1);
      ++link;
    }
    arm_timer();
  }
}

void Relay::Loop::accept_all() {
  for (;;) {
    UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!client.valid()) return;
    // A blocking connect: the target is on this machine and answers at once.
    UniqueFd server(::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!server.valid() ||
        ::connect(server.get(), reinterpret_cast<const sockaddr*>(&target), target_size) != 0)
      continue;
    if (::fcntl(server.get(), F_SETFL, O_NONBLOCK) != 0) continue;
    set_no_delay(client.get());
    set_no_delay(server.get());
    Link& link = links.emplace_back();
    link.sockets[0] = std::move(client);
    link.sockets[1] = std::move(server);
    link.handshake_done = Clock::now() + 2 * one_way;
    for (int side = 0; side < 2; ++side) {
      link.marks[side] = Mark{&link, side};
      update_interest(link, side);
    }
    accepted.fetch_add(1, std::memory_order_relaxed);
  }
}

void Relay::Loop::read_side(Link& link, int side) {
  Direction& direction = link.directions[side];
  if (direction.read_end) return;
  const ssize_t got = ::recv(link.sockets[side].get(), buffer.data(), buffer.size(), 0);
  if (got < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) link.broken = true;
    return;
  }
  const auto now = Clock::now();
  const auto due = (side == 0 ? std::max(now, link.handshake_done) : now) + one_way;
  if (got == 0) {
    direction.read_end = true;
    direction.queue.push_back(Piece{due, {}, 0, true});
    return;
  }
  std::string bytes(buffer.data(), static_cast<std::size_t>(got));
  direction.queued += bytes.size();
  direction.queue.push_back(Piece{due, std::move(bytes)});
}

void Relay::Loop::flush(Link& link, int index, Clock::time_point now) {
  Direction& direction = link.directions[index];
  const int to = link.sockets[1 - index].get();
  while (!direction.queue.empty() && !direction.blocked) {
    Piece& piece = direction.queue.front();
    if (piece.due > now) return;
    if (piece.end) {
      ::shutdown(to, SHUT_WR);
      direction.done = true;
      direction.queue.pop_front();
      continue;
    }
    const ssize_t sent =
        ::send(to, piece.bytes.data() + piece.sent, piece.bytes.size() - piece.sent, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        direction.blocked = true;
      } else if (errno != EINTR) {
        link.broken = true;
        return;
      }
      continue;
    }
    piece.sent += static_cast<std::size_t>(sent);
    direction.queued -= static_cast<std::size_t>(sent);
    if (piece.sent == piece.bytes.size()) direction.queue.pop_front();
  }
}

// Socket `side` is read while its direction has room and written to when the other direction
// is blocked on it; with neither it leaves the epoll set, so that a closed peer does not wake
// the loop over and over while the last pieces wait for their time.
void Relay::Loop::update_interest(Link& link, int side) {
  const Direction& reading = link.directions[side];
  std::uint32_t wanted = 0;
  if (!reading.read_end && reading.queued < kMaxQueued) wanted |= EPOLLIN;
  if (link.directions[1 - side].blocked) wanted |= EPOLLOUT;
  const std::uint32_t had = link.interest[side];
  if (wanted == had) return;
  epoll_event event{};
  event.events = wanted;
  event.data.ptr = &link.marks[side];
  const int socket = link.sockets[side].get();
  const int op = wanted == 0 ? EPOLL_CTL_DEL : had == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (::epoll_ctl(epoll.get(), op, socket, &event) != 0) link.broken = true;
  link.interest[side] = wanted;
}

void Relay::Loop::arm_timer() {
  std::optional<Clock::time_point> earliest;
  for (const Link& link : links) {
    for (const Direction& direction : link.directions) {
      if (direction.queue.empty() || direction.blocked) continue;
      const auto due = direction.queue.front().due;
      if (!earliest || due < *earliest) earliest = due;
    }
  }
  itimerspec when{};
  if (earliest) {
    const auto since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(earliest->time_since_epoch());
    when.it_value.tv_sec = static_cast<time_t>(since.count() / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(since.count() % 1'000'000'000);
    // Zero would disarm it.
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  }
  ::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &when, nullptr);
}

Relay::Relay(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

Result<std::unique_ptr<Relay>> Relay::start(const std::string& target_host,
                                            std::uint16_t target_port,
                                            std::chrono::microseconds one_way) {
  auto loop = std::make_unique<Loop>();
  loop->one_way = one_way;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(target_port);
  if (const int error = ::getaddrinfo(target_host.c_str(), service.c_str(), &hints, &found);
      error != 0 || found == nullptr)
    return fail(fmt::format("cannot resolve {}: {}", target_host, ::gai_strerror(error)));
  std::memcpy(&loop->target, found->ai_addr, found->ai_addrlen);
  loop->target_size = found->ai_addrlen;
  ::freeaddrinfo(found);

  loop->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!loop->listener.valid()) return fail(errno_text("socket"));
  const int on = 1;
  ::setsockopt(loop->listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(loop->listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(loop->listener.get(), 1024) != 0 ||
      ::getsockname(loop->listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return fail(errno_text("listen"));
  loop->port = ntohs(address.sin_port);

  loop->epoll = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
  loop->timer = UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  loop->stop = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!loop->epoll.valid() || !loop->timer.valid() || !loop->stop.valid())
    return fail(errno_text("epoll"));
  for (auto [socket, mark] : {std::pair{loop->listener.get(), &loop->listener_mark},
                              std::pair{loop->timer.get(), &loop->timer_mark},
                              std::pair{loop->stop.get(), &loop->stop_mark}}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = mark;
    if (::epoll_ctl(loop->epoll.get(), EPOLL_CTL_ADD, socket, &event) != 0)
      return fail(errno_text("epoll_ctl"));
  }
  Loop* running = loop.get();
  loop->thread = std::thread([running]() noexcept { running->run(); });
  return std::unique_ptr<Relay>(new Relay(std::move(loop)));
}

Relay::~Relay() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(loop_->stop.get(), &one, sizeof one);
  loop_->thread.join();
}

std::uint16_t Relay::port() const { return loop_->port; }

std::uint64_t Relay::accepted() const { return loop_->accepted.load(std::memory_order_relaxed); }

namespace {

// Blocking socket helpers for the check; each false on any failure.
bool send_all(int socket, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Reads until the peer closes (at most 10 s without a byte).
std::optional<std::string> read_to_end(int socket) {
  std::string all;
  char piece[16384];
  for (;;) {
    pollfd ready{socket, POLLIN, 0};
    if (::poll(&ready, 1, 10'000) != 1) return std::nullopt;
    const ssize_t got = ::recv(socket, piece, sizeof piece, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return all;
    all.append(piece, static_cast<std::size_t>(got));
  }
}

UniqueFd connect_to(std::uint16_t port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (!socket.valid() ||
      ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return {};
  set_no_delay(socket.get());
  return socket;
}

// Echoes each of `connections` connections back until its peer closes, then closes it.
class EchoServer {
 public:
  static std::optional<EchoServer> start() {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (!listener.valid() ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener.get(), 64) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return std::nullopt;
    return EchoServer(std::move(listener), ntohs(address.sin_port));
  }

  // Serves `connections` connections, each on a thread of its own, and waits for them all.
  void serve(int connections) {
    std::vector<std::thread> echoes;
    for (int i = 0; i < connections; ++i) {
      pollfd ready{listener_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 10'000) != 1) break;
      UniqueFd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!socket.valid()) break;
      set_no_delay(socket.get());
      echoes.emplace_back([socket = std::move(socket)]() noexcept {
        char piece[16384];
        for (;;) {
          const ssize_t got = ::recv(socket.get(), piece, sizeof piece, 0);
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0 || !send_all(socket.get(), piece, static_cast<std::size_t>(got))) break;
        }
        ::shutdown(socket.get(), SHUT_WR);
      });
    }
    for (auto& echo : echoes) echo.join();
  }

  std::uint16_t port() const { return port_; }

 private:
  EchoServer(UniqueFd listener, std::uint16_t port) : listener_(std::move(listener)), port_(port) {}
  UniqueFd listener_;
  std::uint16_t port_;
};

// Bytes that show a piece out of place or lost.
std::string pattern(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 1;
  for (char& byte : bytes) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    byte = static_cast<char>(state);
  }
  return bytes;
}

}  // namespace

Result<double> check_relay(std::chrono::microseconds one_way) {
  constexpr int kStreams = 4;
  constexpr int kPings = 5;
  constexpr std::size_t kStreamBytes = 1 << 20;
  auto echo = EchoServer::start();
  if (!echo) return fail("no echo server");
  std::thread server([&echo] { echo->serve(kStreams + 1); });
  struct Joined {
    std::thread& thread;
    ~Joined() { thread.join(); }
  } joined{server};
  // Stopped before the echo server is waited for: closing its connections ends every echo.
  auto relay = TRY(Relay::start("127.0.0.1", echo->port(), one_way));

  // One byte at a time: each round trip crosses the relay twice; the first also pays for the
  // connection's handshake.
  double shortest = 1e9, first = 0;
  {
    const auto connected = Clock::now();
    UniqueFd socket = connect_to(relay->port());
    if (!socket.valid()) return fail(errno_text("connect to the relay"));
    for (int i = 0; i < kPings; ++i) {
      const auto start = i == 0 ? connected : Clock::now();
      char byte = static_cast<char>('a' + i), back = 0;
      if (!send_all(socket.get(), &byte, 1) || ::recv(socket.get(), &back, 1, MSG_WAITALL) != 1 ||
          back != byte)
        return fail("a ping did not come back");
      const double took = std::chrono::duration<double>(Clock::now() - start).count();
      if (i == 0) {
        first = took;
      } else {
        shortest = std::min(shortest, took);
      }
    }
    ::shutdown(socket.get(), SHUT_WR);
    if (read_to_end(socket.get()) != std::string()) return fail("the ping connection did not end");
  }
  const double floor = 2 * std::chrono::duration<double>(one_way).count();
  if (shortest < floor)
    return fail(
        fmt::format("a round trip took {:.2f} ms, under {:.2f} ms", shortest * 1e3, floor * 1e3));
  if (first < 2 * floor)
    return fail(fmt::format("a new connection's first round trip took {:.2f} ms, under {:.2f} ms",
                            first * 1e3, 2 * floor * 1e3));

  // Several streams at once, each written in pieces of changing sizes while it is read back.
  std::vector<std::thread> streams;
  std::atomic<int> intact{0};
  for (int stream = 0; stream < kStreams; ++stream) {
    streams.emplace_back([&, stream]() noexcept {
      UniqueFd socket = connect_to(relay->port());
      if (!socket.valid()) return;
      const std::string sent = pattern(kStreamBytes, static_cast<std::uint64_t>(stream));
      std::thread writer([&] {
        std::size_t at = 0, piece = 1;
        while (at < sent.size()) {
          const std::size_t take = std::min(piece, sent.size() - at);
          if (!send_all(socket.get(), sent.data() + at, take)) break;
          at += take;
          piece = piece * 7 % 65521 + 1;
        }
        ::shutdown(socket.get(), SHUT_WR);
      });
      const auto received = read_to_end(socket.get());
      // A stream that never ends must not hold its writer.
      if (!received) ::shutdown(socket.get(), SHUT_RDWR);
      writer.join();
      if (received == sent) intact.fetch_add(1);
    });
  }
  for (auto& stream : streams) stream.join();
  if (intact.load() != kStreams)
    return fail(
        fmt::format("{} of {} streams came back changed", kStreams - intact.load(), kStreams));
  return shortest;
}

}  // namespace ostrel::bench
