/*
 * Runs the program without a window, and provides the `ctl` client that talks to a running
 * instance over the control socket. run_headless builds the host core, starts the engine and
 * blocks in the signal loop. An installed update quits that loop, and after the orderly stop the
 * process replaces itself with the update. run_ctl connects to the same socket, sends either one
 * command with its JSON arguments or a subscribe request, and prints what comes back as JSON.
 */
#include "lib/headless_host.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <iterator>

#include <fmt/format.h>

#include "base/program_version.h"
#include "lib/command_table.h"
#include "lib/control_socket.h"
#include "lib/host_core.h"
#include "platform/signal_loop.h"

namespace ostrel::lib {

int run_headless(const HeadlessOptions& options) {
  // From the start: a signal during start-up still ends the program the ordinary way. The loop
  // also runs what watches the desktop (the network's conditions).
  platform::SignalLoop loop;
  auto core = HostCore::start(HostOptions{options.seed_server});
  if (!core) {
    report_start_failure(core.error().text);
    return 1;
  }
  // Atomic because the update callback may run on any thread, while the flag is read here only
  // after the loop returns.
  std::atomic<bool> restart{false};
  (*core)->on_update_installed([&restart, &loop] {
    restart = true;
    loop.quit();
  });
  (*core)->start_engine();
  fmt::print("Ostrel {} работает без окна; папка данных {}; сокет управления {}\n",
             program_version(), (*core)->data_dir(), (*core)->socket_path());
  std::fflush(stdout);
  loop.run();
  (*core)->stop();
  // restart_into_update returns only when it fails, so reaching report_failed_restart always ends
  // with exit code 1.
  if (restart) return report_failed_restart((*core)->restart_into_update());
  return 0;
}

int run_ctl(const std::vector<std::string>& args) {
  constexpr const char* kUsage =
      "Использование: ostrel ctl КОМАНДА [JSON-АРГУМЕНТЫ | -]\n"
      "               ostrel ctl --events\n"
      "               ostrel ctl --help\n"
      "  «-» читает аргументы из стандартного ввода (например, чтобы пароль не был виден в "
      "списке процессов).\n";
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    fmt::print("{}\n{}", kUsage, command_help());
    return 0;
  }
  // This refuses no words, more than two, or "--events" followed by anything.
  if (args.empty() || args.size() > 2 || (args[0] == "--events" && args.size() != 1)) {
    fmt::print(stderr, "{}\n{}", kUsage, command_help());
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
    // Line buffering makes each event reach a pipe as soon as it is printed, not when the buffer
    // fills.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The loop ends when read_message yields nothing, and the program then exits with 0.
    while (auto message = client->read_message()) {
      // The replace handler turns invalid UTF-8 into replacement characters instead of throwing.
      fmt::print("{}\n", message->dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return 0;
  }

  Json arguments = Json::object();
  if (args.size() == 2) {
    std::string text = args[1];
    if (text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), {});
    // The parse does not throw: unreadable text gives a discarded value.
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
  // The "err" member is used when present, otherwise the whole reply; a string is printed without
  // quotes.
  const Json& err = reply->contains("err") ? (*reply)["err"] : *reply;
  fmt::print(stderr, "{}\n", err.is_string() ? err.get<std::string>() : err.dump());
  return 1;
}

}  // namespace ostrel::lib
