// `ostrel --headless`: start-up and the control socket without a window, until
// SIGINT or SIGTERM; and `ostrel ctl`, its command-line client.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel::lib {

struct HeadlessOptions {
  // Stored as the `server` setting before start when none is stored yet (after
  // the same address check as sign-in).
  std::optional<std::string> seed_server;
};

// Runs until SIGINT or SIGTERM; the process's exit code. A start-up failure is
// printed as "запуск Ostrel: {}".
int run_headless(const HeadlessOptions& options);

// `ctl CMD [JSON|-]` prints the result as JSON (0) or the rejection text (1);
// `ctl --events` prints every event as one JSON line. 2 for usage or connection
// failures. `args` are the words after "ctl".
int run_ctl(const std::vector<std::string>& args);

}  // namespace ostrel::lib
