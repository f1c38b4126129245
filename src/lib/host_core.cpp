#include "lib/host_core.h"

#include <fmt/format.h>

#include "lib/command_table.h"
#include "lib/control_socket.h"
#include "lib/exit_deadline.h"
#include "lib/sign_in.h"
#include "store/database.h"
#include "store/settings_keys.h"

namespace ostrel::lib {
namespace {

Result<void> seed_server(const std::string& data_dir, const std::string& typed) {
  std::string server = TRY(check_server_address(typed));
  auto db = TRY(store::Database::open(data_dir + "/state.db"));
  if (TRY(db->get_setting(store::kServerKey))) return {};
  return db->set_setting(store::kServerKey, server);
}

}  // namespace

void report_start_failure(const std::string& text) {
  fmt::print(stderr, "запуск Ostrel: {}\n", text);
}

HostCore::HostCore(std::string data_dir, InstanceLock lock)
    : data_dir_(std::move(data_dir)), lock_(std::move(lock)) {}

Result<std::unique_ptr<HostCore>> HostCore::start(const HostOptions& options) {
  std::string data_dir = TRY(resolve_data_dir());
  TRY(create_directories(data_dir));
  InstanceLock lock = TRY(InstanceLock::acquire(data_dir));
  if (options.seed_server) TRY(seed_server(data_dir, *options.seed_server));

  std::unique_ptr<HostCore> core(new HostCore(std::move(data_dir), std::move(lock)));
  core->app_ = TRY(start_up(
      core->data_dir_, engine::Deps{core->events_, core->passwords_, core->trash_, core->clock_}));
  register_commands(*core->dispatcher_, core->app_, core->opener_);
  core->socket_path_ = TRY(control_socket_path());
  core->server_ = TRY(ControlServer::start(core->socket_path_, *core->dispatcher_));
  core->events_.add_target(core->server_.get());
  return core;
}

HostCore::~HostCore() { stop(); }

void HostCore::start_engine() { lib::start_engine(app_); }

void HostCore::stop(std::chrono::milliseconds limit) {
  if (stopped_) return;
  stopped_ = true;
  cancel_transfers(app_);
  ExitDeadline deadline(limit);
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
