// A loopback TCP relay that delays every piece of data by a fixed time in each direction, for
// measuring the client over a link with round trips of its own (the machine has no netem).
//
// Each accepted connection gets its own connection to the target. What arrives on one side is
// sent on to the other `one_way` after it arrived, in order; pieces in flight overlap, so the
// delay is paid once per piece, not once per byte or per queued piece. A closed side is passed
// on after the same delay. A new connection's handshake costs a round trip, as on a real link:
// nothing the client sends reaches the target before twice `one_way` after it connected. One
// thread serves every connection; the destructor stops it and closes every connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace ostrel::bench {

class Relay {
 public:
  // Listens on 127.0.0.1 on a port of the system's choosing.
  static Result<std::unique_ptr<Relay>> start(const std::string& target_host,
                                              std::uint16_t target_port,
                                              std::chrono::microseconds one_way);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  std::uint16_t port() const;
  // Connections accepted so far.
  std::uint64_t accepted() const;

  struct Loop;

 private:
  explicit Relay(std::unique_ptr<Loop> loop);
  std::unique_ptr<Loop> loop_;
};

// Through a relay of `one_way` to an echo server of its own: that a byte's round trip takes at
// least twice `one_way` (four times the first on a new connection), and that 4 MiB sent in pieces
// come back intact and in order over several connections at once. Returns the shortest round trip
// seen, in seconds.
Result<double> check_relay(std::chrono::microseconds one_way);

}  // namespace ostrel::bench
