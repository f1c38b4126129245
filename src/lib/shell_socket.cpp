/*
 * Serves the file manager socket from one thread. run() polls every connection together with an
 * eventfd waker and the listener. It answers GET lines from engine::PathStates and queues STATE or
 * ROOT lines when the states' listener fires the waker. Each connection keeps what it was last
 * told about each path it asked, so push_changes sends only states that actually moved. Output
 * waits on the LineConnection until exchange writes it. Connections that stall, overflow
 * kMaxQueued, end or fail are dropped at the top of each loop.
 */
#include "lib/shell_socket.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/system_text.h"
#include "lib/control_request.h"
#include "lib/shell_protocol.h"

namespace ostrel::lib {
namespace {

using Clock = std::chrono::steady_clock;
using engine::PathState;

// Beyond these a peer is turned away or cut off: descriptors and memory are the engine's too.
constexpr std::size_t kMaxConnections = 64;
// 16 MiB of unsent output per connection. Beyond that the connection is dropped on the next pass.
constexpr std::size_t kMaxQueued = std::size_t{16} << 20;

// The socket's name in the three grammatical cases that the error texts need.
constexpr SocketNames kShellNames{"сокет файлового менеджера", "сокета файлового менеджера",
                                  "сокете файлового менеджера"};

// The paths one connection asked about, the latest kMaxAskedPaths, with what it was told.
class AskedPaths {
 public:
  struct Told {
    std::optional<std::uint64_t> key;  // none: outside the sync folder
    PathState state;
  };

  void remember(const std::string& path, std::optional<std::uint64_t> key, PathState state) {
    // A repeated path updates its record but keeps its place in order_. Eviction therefore goes by
    // first ask, not by latest.
    auto [it, added] = told_.insert_or_assign(path, Told{key, state});
    if (!added) return;
    // Keeping a pointer to the map's key relies on unordered_map keeping node addresses stable
    // when it rehashes.
    order_.push_back(&it->first);
    // With kMaxAskedPaths at 100'000, the 100'001st distinct path evicts the oldest one.
    if (order_.size() > kMaxAskedPaths) {
      told_.erase(*order_.front());
      order_.pop_front();
    }
  }
  void forget() {
    told_.clear();
    order_.clear();
  }
  std::unordered_map<std::string, Told>& told() { return told_; }

 private:
  std::unordered_map<std::string, Told> told_;
  std::deque<const std::string*> order_;  // keys of told_, oldest first
};

struct Connection : LineConnection {
  AskedPaths asked;
};

// Answers one request line; other lines are let pass, for later versions of the extensions.
void answer(Connection& connection, const engine::PathStates& states, std::string_view line) {
  // A line may ask for many thousands: the engine waits for the view's lock a slice at a time.
  constexpr std::size_t kSlice = 1000;
  // Any line other than a GET line gets no reply at all.
  const auto paths = read_get_request(line);
  if (!paths) return;
  std::string lines;
  for (std::size_t first = 0; first < paths->size(); first += kSlice) {
    // For 2500 paths the slices are 0–999, 1000–1999 and 2000–2499. The last one is shortened by
    // the min.
    const auto slice = std::span(*paths).subspan(first, std::min(kSlice, paths->size() - first));
    const std::vector<engine::PathStates::Look> looks = states.look_up(slice);
    for (std::size_t i = 0; i < slice.size(); ++i) {
      lines += state_line(engine::state_name(looks[i].state), slice[i]);
      // Paths outside the sync folder are remembered too, but they carry no key, so push_changes
      // skips them.
      connection.asked.remember(slice[i], looks[i].key, looks[i].state);
    }
  }
  // All the answers to one line are queued together, in the order the paths were asked.
  connection.queue(lines);
}

// Takes the complete request lines a connection has sent; one longer than the limit closes it.
void take_requests(Connection& connection, const engine::PathStates& states) {
  std::size_t taken = 0;
  for (;;) {
    const std::string_view rest = std::string_view(connection.input).substr(taken);
    // No value closes the connection, and an empty inner value means no complete line is left.
    // Otherwise the count excludes the newline, which the +1 below skips.
    const auto length = request_line_length(rest);
    if (!length) {
      connection.dead = true;
      return;
    }
    if (!*length) break;
    answer(connection, states, rest.substr(0, **length));
    taken += **length + 1;
  }
  // Erased once, after the loop. A partial line stays at the front for the next read.
  connection.input.erase(0, taken);
}

// Tells a connection what changed among the paths it asked about.
void push_changes(Connection& connection, const engine::PathStates& states,
                  const std::vector<std::uint64_t>& keys) {
  std::string lines;
  for (auto& [path, told] : connection.asked.told()) {
    // keys must be sorted for binary_search. Only paths whose key is among the changed ones are
    // looked up again.
    if (!told.key || !std::binary_search(keys.begin(), keys.end(), *told.key)) continue;
    const PathState now = states.state_of(path);
    // A path whose key changed but whose state came out the same sends nothing.
    if (now == told.state) continue;
    told.state = now;
    lines += state_line(engine::state_name(now), path);
  }
  if (!lines.empty()) connection.queue(lines);
}

}  // namespace

Result<std::string> shell_socket_path() { return runtime_socket_path("shell.sock"); }

Result<std::unique_ptr<ShellServer>> ShellServer::start(const std::string& path,
                                                        engine::PathStates& states,
                                                        std::chrono::milliseconds reply_timeout) {
  // The waker is made before listening, so a failed eventfd leaves no socket file behind.
  auto waker = std::make_shared<Waker>();
  if (!waker->valid()) {
    return fail(fmt::format("{}: {}", kShellNames.nominative, system_text(errno)));
  }
  ListeningSocket listener = TRY(ListeningSocket::listen(path, kShellNames));
  return std::unique_ptr<ShellServer>(
      new ShellServer(std::move(listener), std::move(waker), states, reply_timeout));
}

ShellServer::ShellServer(ListeningSocket listener, std::shared_ptr<Waker> waker,
                         engine::PathStates& states, std::chrono::milliseconds reply_timeout)
    : listener_(std::move(listener)),
      waker_(std::move(waker)),
      states_(states),
      reply_timeout_(reply_timeout) {
  // The listener only writes to the eventfd and does the rest on the server thread. It holds its
  // own copy of the shared_ptr, which keeps the waker alive for as long as the states hold the
  // listener.
  states_.set_listener([waker = waker_] { waker->wake(); });
  // The thread starts last, once every member it reads has been set.
  thread_ = std::thread([this] { run(); });
}

ShellServer::~ShellServer() {
  // The listener is removed first, so the states stop calling it. The wake then takes run() out of
  // a poll with no timeout, so it sees stopping_.
  states_.set_listener(nullptr);
  stopping_ = true;
  waker_->wake();
  thread_.join();
}

void ShellServer::run() {
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, Connection> connections;
  std::vector<pollfd> polled;
  std::vector<std::uint64_t> polled_ids;
  while (!stopping_) {
    const auto now = Clock::now();
    // Pruning before the poll set is built keeps polled_ids to live connections. A connection
    // whose input has ended stays until its queued output is written.
    std::erase_if(connections, [&](const auto& item) {
      const Connection& c = item.second;
      return c.dead || (c.input_ended && c.pending() == 0) || c.stalled(now, reply_timeout_) ||
             c.pending() > kMaxQueued;
    });
    polled.clear();
    polled_ids.clear();
    int timeout_ms = -1;
    for (auto& [id, connection] : connections) {
      short events = POLLIN;
      // A connection with output waiting is polled only for writing, so its requests are not read
      // until its replies drain. The poll timeout becomes the nearest reply deadline.
      if (connection.pending() > 0) {
        events = POLLOUT;
        timeout_ms = earlier_timeout(timeout_ms, connection.moved + reply_timeout_, now);
      }
      polled.push_back({connection.fd.get(), events, 0});
      polled_ids.push_back(id);
    }
    const std::size_t wake_index = polled.size();
    // The waker and the listener go last, at wake_index and wake_index + 1.
    polled.push_back({waker_->fd(), POLLIN, 0});
    polled.push_back({listener_.fd(), POLLIN, 0});
    // A failed poll restarts the loop, which rebuilds the poll set.
    if (::poll(polled.data(), polled.size(), timeout_ms) < 0) continue;  // EINTR

    if ((polled[wake_index].revents & POLLIN) != 0) {
      waker_->clear();
      const engine::ViewChanges changes = states_.take_changes();
      // A whole change forgets every remembered path and sends the current root, an absent root
      // going out as an empty field.
      if (changes.whole) {
        const std::string root = root_line(states_.root().value_or(""));
        for (auto& [id, connection] : connections) {
          connection.asked.forget();
          connection.queue(root);
        }
      } else if (!changes.keys.empty()) {
        for (auto& [id, connection] : connections) push_changes(connection, states_, changes.keys);
      }
    }
    if ((polled[wake_index + 1].revents & POLLIN) != 0) {
      for (UniqueFd fd = listener_.accept_own(); fd.valid(); fd = listener_.accept_own()) {
        // Over the limit, the accepted descriptor is let go. The loop keeps accepting until
        // accept_own returns an invalid descriptor.
        if (connections.size() >= kMaxConnections) continue;
        Connection& connection = connections[next_id++];
        connection.fd = std::move(fd);
        // Each new connection first hears the protocol version and the current root.
        connection.queue(version_line() + root_line(states_.root().value_or("")));
      }
    }
    // Only connections that took part in this poll are exchanged. Connections accepted just now
    // wait for the next round.
    for (std::size_t i = 0; i < polled_ids.size(); ++i) {
      auto it = connections.find(polled_ids[i]);
      if (it == connections.end()) continue;
      // false: a hangup alone does not end the connection, so replies can still be written and
      // input_ended can be reached.
      it->second.exchange(polled[i].revents, false);
      if (!it->second.dead) take_requests(it->second, states_);
    }
  }
}

}  // namespace ostrel::lib
