// What the window host and the headless host share: start-up in the data directory,
// the command table, the control socket (and the file manager's beside it), the events, the engine,
// and the stop.
//
// Built and stopped on the host's main thread; the other methods are safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "lib/app_state.h"
#include "lib/command_dispatcher.h"
#include "lib/data_dir.h"
#include "lib/event_relay.h"
#include "lib/window_door.h"
#include "platform/autostart.h"
#include "platform/clock.h"
#include "platform/network_conditions.h"
#include "platform/opener.h"
#include "platform/password_store.h"
#include "platform/trash.h"

namespace ostrel::lib {

class ControlServer;
class ShellServer;

struct HostOptions {
  // Stored as the `server` setting before start when none is stored yet (after the
  // same address check as sign-in).
  std::optional<std::string> seed_server;
  // The host's window for `show_window`; null without one. Must outlive the core.
  WindowDoor* window = nullptr;
};

// The longest a stop may take before the process ends without waiting further.
inline constexpr std::chrono::milliseconds kStopLimit{1800};

// "запуск Ostrel: {text}" on standard error: how either host reports a failed start.
void report_start_failure(const std::string& text);
// The absolute path of the running program ("ostrel" when the system does not say).
std::string this_program_path();
// A restart into an installed update that returned: its failure on standard error; the
// process's exit code.
int report_failed_restart(const Result<void>& restarted);

class HostCore {
 public:
  // Resolves and creates the data directory (the user's alone), takes its instance lock (a
  // second engine is refused with "Ostrel уже запущен…"), stores the seeded server, runs
  // start-up, registers the command table, renews an autostart entry an older release wrote
  // and serves the control socket and the file manager's. The engine thread waits for start_engine,
  // so that a host can first add its own event target. The error text is what follows "запуск
  // Ostrel: ".
  static Result<std::unique_ptr<HostCore>> start(const HostOptions& options);
  ~HostCore();
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  const std::string& data_dir() const { return data_dir_; }
  const std::string& socket_path() const { return socket_path_; }
  // Until stop().
  CommandDispatcher& dispatcher() { return *dispatcher_; }
  const AppState& app() const { return app_; }

  // Events reach `sink` as well as the control socket's subscribers, from the thread
  // that emits them, until remove_event_target returns.
  void add_event_target(platform::EventSink& sink) { events_.add_target(&sink); }
  void remove_event_target(platform::EventSink& sink) { events_.remove_target(&sink); }

  void start_engine();

  // An installed update wants the program restarted: `ask` (called once, from any thread, at
  // once when that was wanted already) hands this to the host's main thread, which then calls
  // stop() and restart_into_update(). Until a host sets it, the wish waits.
  void on_update_installed(std::function<void()> ask);
  // After stop(): the installed program in place of this process. Returns only on failure.
  Result<void> restart_into_update();

  // Cancels every transfer, stops serving the socket, lets the queued commands end
  // (quickly, their requests now fail) and waits for the engine's cycle to end. When
  // that takes longer than `limit` the process exits at once with status 0: the
  // worker threads have no other way to stop, and the next start repeats their work.
  void stop(std::chrono::milliseconds limit = kStopLimit);

 private:
  HostCore(std::string data_dir, InstanceLock lock);

  std::string data_dir_;
  InstanceLock lock_;
  EventRelay events_;
  platform::SecretServiceStore passwords_;
  platform::SecretServiceStore proxy_passwords_{platform::kProxyPasswordAccount};
  platform::GioTrash trash_;
  platform::SystemClock clock_;
  platform::GioOpener opener_;
  // The launcher of this program (its absolute path), started in the background at login.
  platform::AutostartEntry autostart_{platform::user_autostart_folder().value_or(""),
                                      this_program_path()};
  AppState app_;
  std::string socket_path_;
  bool stopped_ = false;
  std::mutex restart_mutex_;
  std::function<void()> ask_restart_;  // guarded by restart_mutex_
  bool restart_wanted_ = false;        // guarded by restart_mutex_
  // Destroyed first (server, then dispatcher) so neither outlives what it calls into.
  std::optional<CommandDispatcher> dispatcher_{std::in_place};
  std::unique_ptr<ControlServer> server_;
  // Listens to the engine's path states, which outlive it.
  std::unique_ptr<ShellServer> shell_server_;
  // Feeds the network's pause; runs in the host's main context, and ends with stop().
  std::unique_ptr<platform::NetworkConditionsWatch> conditions_;
};

}  // namespace ostrel::lib
