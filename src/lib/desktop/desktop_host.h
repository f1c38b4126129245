// `ostrel`: the desktop program. One window with the UI, the tray icon, and the control
// socket of the headless host, around the shared start-up (HostCore).
//
// A second start on the same session bus hands over to the running program, which shows
// and focuses its window, and ends with 0. The program ends through the tray's quit item,
// SIGINT or SIGTERM (exit code 0, at most a couple of seconds even with a transfer under
// way); closing the window only hides it.
#pragma once

#include <optional>
#include <string>

namespace ostrel::lib::desktop {

struct DesktopOptions {
  // Stored as the `server` setting when none is stored yet.
  std::optional<std::string> seed_server;
  // WebDriver may drive the window; the program then runs as its own instance (no
  // hand-over) and a WebDriver request to close the window ends it.
  bool automation = false;
  // Started with the session: the tray and the core come up, the window waits until the user
  // opens it (from the tray or by starting the program again). Beside a running program it
  // does nothing and ends with 0.
  bool background = false;
};

// The process's exit code. Start-up failures are printed as "запуск Ostrel: {}" (1).
int run_desktop(const DesktopOptions& options);

}  // namespace ostrel::lib::desktop
