// The benchmarks' delaying relay as a program of its own, to put a distance between the client
// and a devdisk by hand:
//
//   ostrel_relay HOST:PORT ONE_WAY_MS   listens on 127.0.0.1, prints "listening on 127.0.0.1:PORT",
//                                       and relays to HOST:PORT until interrupted
//   ostrel_relay --check ONE_WAY_MS     checks the relay against an echo server of its own
//
// A round trip through it costs twice ONE_WAY_MS more than without it.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "relay.h"

namespace {

std::chrono::microseconds milliseconds_of(const char* text) {
  return std::chrono::microseconds(static_cast<long long>(std::atof(text) * 1000));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--check") {
    const auto checked = ostrel::bench::check_relay(milliseconds_of(argv[2]));
    if (!checked) {
      std::fprintf(stderr, "ostrel_relay: %s\n", checked.error().text.c_str());
      return 1;
    }
    std::printf("round trip through the relay: %.2f ms at best; 4 streams of 1 MiB intact\n",
                *checked * 1e3);
    return 0;
  }
  const std::string target = argc == 3 ? argv[1] : "";
  const auto colon = target.rfind(':');
  if (colon == std::string::npos) {
    std::fprintf(stderr, "usage: %s HOST:PORT ONE_WAY_MS | --check ONE_WAY_MS\n", argv[0]);
    return 2;
  }
  // Blocked before the relay's thread starts, so that only sigwait below takes them.
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  auto relay = ostrel::bench::Relay::start(
      target.substr(0, colon), static_cast<std::uint16_t>(std::atoi(target.c_str() + colon + 1)),
      milliseconds_of(argv[2]));
  if (!relay) {
    std::fprintf(stderr, "ostrel_relay: %s\n", relay.error().text.c_str());
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>((*relay)->port()));
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopping, &signal);
  return 0;
}
