// The thread's default GLib main context, run until SIGINT or SIGTERM arrives or quit() is
// called: the headless host's main loop, in which the desktop watches (network conditions) run.
#pragma once

#include <memory>

namespace ostrel::platform {

class SignalLoop {
 public:
  // Takes SIGINT and SIGTERM from now on: one that arrives before run() ends it as soon as it
  // starts.
  SignalLoop();
  ~SignalLoop();
  SignalLoop(const SignalLoop&) = delete;
  SignalLoop& operator=(const SignalLoop&) = delete;

  // Runs the default main context; returns after a signal or quit(). Main thread only.
  void run();
  // Safe from any thread, also before run().
  void quit();

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace ostrel::platform
