// A proxy on 127.0.0.1 for tests, with a login: an HTTP proxy that forwards absolute-URI requests
// (Proxy-Authorization Basic), or a SOCKS5 proxy with username and password (RFC 1929). It
// counts what it let through and what it turned away, so a test can tell a request went
// through it and that a refused one went nowhere else.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/codec.h"
#include "base/unique_fd.h"

namespace ostrel::testing {

// The proxy gives each accepted connection its own thread, which runs serve_http or serve_socks
// depending on kind_. Every blocking wait also polls the stop_ eventfd, so one write to it from
// the destructor wakes the acceptor and every connection thread.
class LoopbackProxy {
 public:
  enum class Kind { http, socks5 };

  LoopbackProxy(Kind kind, std::string user, std::string password)
      : kind_(kind), user_(std::move(user)), password_(std::move(password)) {
    // The eventfd counter starts at 0, so stop_ stays unreadable until the destructor writes to
    // it.
    stop_ = UniqueFd(eventfd(0, EFD_CLOEXEC));
    listener_ = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!stop_.valid() || !listener_.valid() ||
        bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_.get(), 64) != 0 ||
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the test proxy could not listen");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts only after every check has passed, so a throw never leaves a joinable
    // std::thread, which would call std::terminate when it is destroyed.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // The eventfd is never read, so after this write it stays readable and any poll that follows
  // returns at once. The acceptor is joined first, so no new thread can be added after the swap.
  ~LoopbackProxy() {
    const std::uint64_t one = 1;
    (void)!write(stop_.get(), &one, sizeof one);
    acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      // Joining happens outside the lock because serve_socks locks mutex_ to record targets.
      // Holding the lock while joining would deadlock.
      connections.swap(connections_);
    }
    for (auto& thread : connections) thread.join();
  }
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}" or "socks5h://...", without the login.
  std::string url() const {
    // socks5h asks the client to pass host names to the proxy unresolved, and that is why
    // targets() can show names.
    return (kind_ == Kind::http ? "http://127.0.0.1:" : "socks5h://127.0.0.1:") +
           std::to_string(port_);
  }
  // A proxy made with an empty user name (HTTP only) asks for no login.
  // Requests (HTTP) or connections (SOCKS5) that logged in and were passed on.
  int passed() const { return passed_.load(); }
  // Attempts turned away for a missing or wrong login.
  int refused() const { return refused_.load(); }
  // The host names and addresses SOCKS5 clients asked for, as they sent them.
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  // Waits until `fd` is readable; false once the proxy stops.
  bool wait_readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    while (true) {
      // A poll error, EINTR included, ends the wait as if the proxy had stopped.
      if (poll(fds, 2, -1) < 0) return false;
      // Stop is checked first, so it wins when both descriptors are ready.
      if (fds[1].revents != 0) return false;
      // revents also reports POLLHUP and POLLERR, so a closed peer counts as readable, and the
      // recv that follows reports the close.
      if (fds[0].revents != 0) return true;
    }
  }

  void accept_loop() {
    while (wait_readable(listener_.get())) {
      // If accept fails, for example because the client already left, the loop simply waits again.
      UniqueFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.valid()) continue;
      std::lock_guard lock(mutex_);
      // The lock is held because the destructor swaps connections_ out. The socket lives in the
      // thread's lambda and closes when that lambda is destroyed.
      connections_.emplace_back([this, fd = std::make_shared<UniqueFd>(std::move(client))] {
        if (kind_ == Kind::http) {
          serve_http(fd->get());
        } else {
          serve_socks(fd->get());
        }
      });
    }
  }

  // Each recv waits through wait_readable first, so a stop aborts a read halfway. Partial reads
  // add up: asking for 10 bytes may take 4 and then 6. The result is false on stop, end of stream
  // or error.
  bool read_exact(int fd, void* into, std::size_t length) const {
    auto* bytes = static_cast<unsigned char*>(into);
    while (length > 0) {
      if (!wait_readable(fd)) return false;
      const ssize_t got = recv(fd, bytes, length, 0);
      if (got <= 0) return false;
      bytes += got;
      length -= static_cast<std::size_t>(got);
    }
    return true;
  }
  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in
      // the test process.
      const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Only IPv4 is looked up, and only the first address found is tried. Any failure returns an
  // invalid UniqueFd.
  static UniqueFd connect_to(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return {};
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const bool connected = fd.valid() && connect(fd.get(), found->ai_addr, found->ai_addrlen) == 0;
    freeaddrinfo(found);
    return connected ? std::move(fd) : UniqueFd();
  }

  // Copies bytes both ways until either side closes.
  void relay(int a, int b) const {
    char buffer[16 * 1024];
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    // Each round reads whichever sides are ready, up to 16 KiB, and sends it all to the other
    // side. End of stream, an error or a stop ends the relay.
    while (poll(fds, 3, -1) > 0 && fds[2].revents == 0) {
      for (int side = 0; side < 2; ++side) {
        if (fds[side].revents == 0) continue;
        const ssize_t got = recv(fds[side].fd, buffer, sizeof buffer, 0);
        if (got <= 0 || !send_all(fds[1 - side].fd, {buffer, static_cast<std::size_t>(got)}))
          return;
      }
    }
  }

  static std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  }

  void serve_http(int client) {
    std::string head;
    char c = 0;
    // The head is read one byte at a time so that no body bytes past the blank line are taken.
    // Whatever the client sends after the head stays in the socket for relay.
    while (!head.ends_with("\r\n\r\n")) {
      if (!read_exact(client, &c, 1)) return;
      head += c;
    }
    std::vector<std::string> lines;
    // The test at + 2 < size stops before the final empty line. For "GET / HTTP/1.1\r\nHost:
    // a\r\n\r\n" this gives two lines.
    for (std::size_t at = 0; at + 2 < head.size();) {
      const std::size_t end = head.find("\r\n", at);
      lines.push_back(head.substr(at, end - at));
      at = end + 2;
    }
    const std::string& first = lines.at(0);
    const std::size_t space1 = first.find(' ');
    const std::size_t space2 = first.rfind(' ');
    const std::string method = first.substr(0, space1);
    const std::string target = first.substr(space1 + 1, space2 - space1 - 1);
    const std::string version = first.substr(space2 + 1);

    const std::string login = user_ + ":" + password_;
    // The value to match is "basic " plus base64 of "user:password", with the scheme already
    // lowercased for comparison.
    const std::string expected =
        "basic " + encode_base64(std::span(reinterpret_cast<const unsigned char*>(login.data()),
                                           login.size()));
    std::string forwarded = method + " ";
    bool logged_in = user_.empty();  // a proxy without a login lets everyone through
    std::string headers;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::string name = lower(lines[i].substr(0, lines[i].find(':')));
      // The header name is lowercased but keeps its length, so name.size() + 1 skips the colon in
      // the original line. std::min keeps a line without a colon from indexing past its end.
      std::string value = lines[i].substr(std::min(lines[i].size(), name.size() + 1));
      while (value.starts_with(' ')) value.erase(0, 1);
      // Proxy-Authorization is never forwarded. If it appears more than once, the last one
      // decides.
      if (name == "proxy-authorization") {
        // The scheme's name is case-blind, the credentials are not.
        logged_in =
            lower(value.substr(0, 6)) + value.substr(std::min<std::size_t>(6, value.size())) ==
            expected;
      } else if (name != "proxy-connection" && name != "connection") {
        // The Connection headers are left out because the proxy appends its own Connection: close.
        headers += lines[i] + "\r\n";
      }
    }
    if (!logged_in) {
      ++refused_;
      send_all(client,
               "HTTP/1.1 407 Proxy Authentication Required\r\n"
               "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n"
               "Connection: close\r\n\r\n");
      return;
    }
    constexpr std::string_view kScheme = "http://";
    if (!target.starts_with(kScheme)) return;
    const std::size_t path_at = target.find('/', kScheme.size());
    const std::string authority = target.substr(kScheme.size(), path_at - kScheme.size());
    const std::string path = path_at == std::string::npos ? "/" : target.substr(path_at);
    const std::size_t colon = authority.rfind(':');
    UniqueFd upstream = connect_to(authority.substr(0, colon),
                                   colon == std::string::npos ? "80" : authority.substr(colon + 1));
    if (!upstream.valid()) {
      send_all(client,
               "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    // A request is counted only once upstream has connected, so a 502 counts as neither passed nor
    // refused.
    ++passed_;
    // One request per connection keeps the counting plain.
    if (!send_all(upstream.get(), method + " " + path + " " + version + "\r\n" + headers +
                                      "Connection: close\r\n\r\n"))
      return;
    relay(client, upstream.get());
  }

  void serve_socks(int client) {
    unsigned char greeting[2];
    // A SOCKS5 greeting is version 5, a method count, then that many method bytes. Method 2 is
    // username and password, and 0xFF in the reply means no acceptable method.
    if (!read_exact(client, greeting, 2) || greeting[0] != 5) return;
    std::string methods(greeting[1], '\0');
    if (!read_exact(client, methods.data(), methods.size())) return;
    if (methods.find('\x02') == std::string::npos) {
      ++refused_;
      send_all(client, std::string("\x05\xff", 2));
      return;
    }
    if (!send_all(client, std::string("\x05\x02", 2))) return;
    // Each field is a length byte followed by that many bytes, so user, password and host name are
    // at most 255 bytes. A zero length reads nothing.
    const auto read_field = [&](std::string& into) {
      unsigned char length = 0;
      if (!read_exact(client, &length, 1)) return false;
      into.assign(length, '\0');
      return read_exact(client, into.data(), length);
    };
    unsigned char version = 0;
    std::string user;
    std::string password;
    // The login sub-negotiation must use version 1.
    if (!read_exact(client, &version, 1) || version != 1 || !read_field(user) ||
        !read_field(password))
      return;
    // Even with an empty user_, SOCKS5 still requires method 2 and a matching login.
    if (user != user_ || password != password_) {
      ++refused_;
      send_all(client, std::string("\x01\x01", 2));
      return;
    }
    if (!send_all(client, std::string("\x01\x00", 2))) return;
    unsigned char request[4];
    // The request is VER, CMD, RSV, ATYP. Only CMD 1, CONNECT, is served.
    if (!read_exact(client, request, 4) || request[1] != 1) return;
    std::string host;
    // ATYP 3 is a host name, recorded exactly as sent. ATYP 1 is IPv4, turned into dotted text.
    // Any other type closes the connection.
    if (request[3] == 3) {
      if (!read_field(host)) return;
    } else if (request[3] == 1) {
      unsigned char address[4];
      if (!read_exact(client, address, 4)) return;
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, address, text, sizeof text);
      host = text;
    } else {
      return;
    }
    unsigned char port[2];
    if (!read_exact(client, port, 2)) return;
    {
      // The target is recorded before connecting, so a target that fails to connect is still
      // listed.
      std::lock_guard lock(mutex_);
      targets_.push_back(host);
    }
    // The port is big-endian: bytes 0x1F 0x90 give 31 * 256 + 144 = 8080.
    UniqueFd upstream = connect_to(host, std::to_string(port[0] * 256 + port[1]));
    if (!upstream.valid()) {
      // Reply code 5 means connection refused. The bound address and port are all zeros.
      send_all(client, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
      return;
    }
    ++passed_;
    // The success reply also reports a zero bound address. The client then talks through relay.
    if (!send_all(client, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10))) return;
    relay(client, upstream.get());
  }

  Kind kind_;
  std::string user_;
  std::string password_;
  UniqueFd stop_;
  UniqueFd listener_;
  int port_ = 0;
  std::atomic<int> passed_{0};
  std::atomic<int> refused_{0};
  mutable std::mutex mutex_;
  // There is one thread per accepted connection. They are kept until the destructor joins them.
  std::vector<std::thread> connections_;  // guarded by mutex_
  std::vector<std::string> targets_;      // guarded by mutex_
  // acceptor_ is only assigned in the constructor body, after port_ is known.
  std::thread acceptor_;
};

}  // namespace ostrel::testing
