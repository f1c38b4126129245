#include "lib/headless_host.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <iterator>

#include <fmt/format.h>

#include "lib/app_state.h"
#include "lib/command_table.h"
#include "lib/control_socket.h"
#include "lib/data_dir.h"
#include "lib/event_relay.h"
#include "lib/sign_in.h"
#include "platform/clock.h"
#include "platform/opener.h"
#include "platform/password_store.h"
#include "platform/trash.h"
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

int fail_start(const std::string& text) {
  fmt::print(stderr, "запуск Ostrel: {}\n", text);
  return 1;
}

}  // namespace

int run_headless(const HeadlessOptions& options) {
  // Blocked before any thread starts, so that only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto data_dir = resolve_data_dir();
  if (!data_dir) return fail_start(data_dir.error().text);
  if (auto made = create_directories(*data_dir); !made) return fail_start(made.error().text);
  auto lock = InstanceLock::acquire(*data_dir);
  if (!lock) return fail_start(lock.error().text);
  if (options.seed_server) {
    if (auto seeded = seed_server(*data_dir, *options.seed_server); !seeded) {
      return fail_start(seeded.error().text);
    }
  }

  EventRelay events;
  platform::SecretServiceStore passwords;
  platform::GioTrash trash;
  platform::SystemClock clock;
  platform::GioOpener opener;
  auto app = start_up(*data_dir, engine::Deps{events, passwords, trash, clock});
  if (!app) return fail_start(app.error().text);

  {
    CommandDispatcher dispatcher;
    register_commands(dispatcher, *app, opener);
    auto socket_path = control_socket_path();
    if (!socket_path) return fail_start(socket_path.error().text);
    auto server = ControlServer::start(*socket_path, dispatcher);
    if (!server) return fail_start(server.error().text);
    events.set_target(server->get());
    start_engine(*app);

    fmt::print("Ostrel {} работает без окна; папка данных {}; сокет управления {}\n",
               OSTREL_VERSION, *data_dir, *socket_path);
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    events.set_target(nullptr);
    // The server goes first (it stops taking commands), then the dispatcher finishes
    // what is queued while the state objects still live.
  }
  return 0;
}

int run_ctl(const std::vector<std::string>& args) {
  constexpr const char* kUsage =
      "Использование: ostrel ctl КОМАНДА [JSON-АРГУМЕНТЫ | -]\n"
      "               ostrel ctl --events\n"
      "  «-» читает аргументы из стандартного ввода (например, чтобы пароль не был виден в "
      "списке процессов).\n";
  if (args.empty() || args.size() > 2 || (args[0] == "--events" && args.size() != 1)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto path = control_socket_path();
  if (!path) {
    fmt::print(stderr, "{}\n", path.error().text);
    return 2;
  }
  auto client = ControlClient::connect(*path);
  if (!client) {
    fmt::print(stderr, "{}\n", client.error().text);
    return 2;
  }

  if (args[0] == "--events") {
    auto subscribed = client->request(Json{{"cmd", "subscribe"}});
    if (!subscribed) {
      fmt::print(stderr, "{}\n", subscribed.error().text);
      return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    while (auto message = client->read_message()) {
      fmt::print("{}\n", message->dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return 0;
  }

  Json arguments = Json::object();
  if (args.size() == 2) {
    std::string text = args[1];
    if (text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), {});
    arguments = Json::parse(text, nullptr, false);
    if (arguments.is_discarded()) {
      fmt::print(stderr, "аргументы должны быть JSON-объектом\n");
      return 2;
    }
  }
  auto reply = client->request(Json{{"cmd", args[0]}, {"args", arguments}});
  if (!reply) {
    fmt::print(stderr, "{}\n", reply.error().text);
    return 2;
  }
  if (reply->contains("ok")) {
    fmt::print("{}\n", (*reply)["ok"].dump(-1, ' ', false, Json::error_handler_t::replace));
    return 0;
  }
  const Json& err = reply->contains("err") ? (*reply)["err"] : *reply;
  fmt::print(stderr, "{}\n", err.is_string() ? err.get<std::string>() : err.dump());
  return 1;
}

}  // namespace ostrel::lib
