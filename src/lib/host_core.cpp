#include "lib/host_core.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/program_layout.h"
#include "lib/command_table.h"
#include "lib/control_socket.h"
#include "lib/exit_deadline.h"
#include "lib/shell_socket.h"
#include "lib/sign_in.h"
#include "store/database.h"
#include "store/settings_keys.h"

namespace ostrel::lib {
namespace {

Result<void> seed_server(const std::string& data_dir, const std::string& typed) {
  std::string server = TRY(check_server_address(typed));
  auto db = TRY(store::StateDatabase::open(data_dir + "/state.db"));
  if (TRY(db->settings().get(store::kServerKey))) return {};
  return db->settings().set(store::kServerKey, server);
}

}  // namespace

std::string this_program_path() {
  const auto path = running_launcher();
  return path.empty() ? std::string(kLauncherName) : path.string();
}

void report_start_failure(const std::string& text) {
  fmt::print(stderr, "запуск Ostrel: {}\n", text);
}

int report_failed_restart(const Result<void>& restarted) {
  fmt::print(stderr, "перезапуск Ostrel после обновления не удался: {}\n",
             restarted ? "" : restarted.error().text);
  return 1;
}

HostCore::HostCore(std::string data_dir, InstanceLock lock)
    : data_dir_(std::move(data_dir)), lock_(std::move(lock)) {}

Result<std::unique_ptr<HostCore>> HostCore::start(const HostOptions& options) {
  std::string data_dir = TRY(resolve_data_dir());
  // Private before the lock file and the first database are made in it; start_up narrows what
  // an earlier release left.
  TRY(make_data_dir_private(data_dir));
  InstanceLock lock = TRY(InstanceLock::acquire(data_dir));
  if (options.seed_server) TRY(seed_server(data_dir, *options.seed_server));

  std::unique_ptr<HostCore> core(new HostCore(std::move(data_dir), std::move(lock)));
  core->app_ = TRY(start_up(
      core->data_dir_, services::Deps{core->events_, core->passwords_, core->trash_, core->clock_},
      &core->proxy_passwords_));
  // Before anything can install an update: its restart goes through the host's orderly stop.
  core->app_.updates->set_restart([core = core.get()]() -> Result<void> {
    std::function<void()> ask;
    {
      std::lock_guard lock(core->restart_mutex_);
      core->restart_wanted_ = true;
      ask = core->ask_restart_;
    }
    if (ask) ask();
    return {};
  });
  register_commands(*core->dispatcher_, core->app_, core->opener_, core->autostart_,
                    options.window);
  // Before the engine starts, so that its first cycle already knows of a metered connection.
  core->conditions_ = std::make_unique<platform::NetworkConditionsWatch>(
      [pause = core->app_.network_pause](platform::NetworkConditions now) {
        pause->set_conditions(now);
      });
  core->app_.network_pause->set_conditions(core->conditions_->current());
  // An entry an older release wrote would go on starting a removed program at every login.
  if (auto renewed = core->autostart_.renew_if_older(); !renewed) {
    fmt::print(stderr, "Не удалось обновить автозапуск: {}\n", renewed.error().text);
  }
  core->socket_path_ = TRY(control_socket_path());
  core->server_ = TRY(ControlServer::start(core->socket_path_, *core->dispatcher_));
  core->events_.add_target(core->server_.get());
  // The file manager's emblems are a convenience: without them the client still works.
  auto shell = shell_socket_path().and_then([&](const std::string& path) {
    return ShellServer::start(path, core->app_.shared->path_states());
  });
  if (shell) {
    core->shell_server_ = std::move(*shell);
  } else {
    fmt::print(stderr, "Сокет файлового менеджера не открыт: {}\n", shell.error().text);
  }
  return core;
}

HostCore::~HostCore() { stop(); }

void HostCore::start_engine() { lib::start_engine(app_); }

void HostCore::on_update_installed(std::function<void()> ask) {
  bool wanted = false;
  {
    std::lock_guard lock(restart_mutex_);
    ask_restart_ = ask;
    wanted = restart_wanted_;
  }
  if (wanted) ask();
}

Result<void> HostCore::restart_into_update() { return app_.updates->facility().restart(); }

void HostCore::stop(std::chrono::milliseconds limit) {
  if (stopped_) return;
  stopped_ = true;
  cancel_transfers(app_);
  ExitDeadline deadline(limit);
  shell_server_.reset();
  conditions_.reset();
  if (server_) {
    events_.remove_target(server_.get());
    server_.reset();
  }
  dispatcher_.reset();
  // The last owners of the worker threads close their wake channels and wait for them.
  app_.backup_thread.reset();
  app_.engine_thread.reset();
  app_.update_thread.reset();
}

}  // namespace ostrel::lib
