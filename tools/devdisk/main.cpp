// ostrel-devdisk: runs the disk-service stand-in until SIGINT or SIGTERM.
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "devdisk/devdisk.h"

namespace {

// Printed to stderr, with exit code 2, when parse_args fails for any argument.
constexpr const char* kUsage =
    "Использование: ostrel-devdisk [--port N] [--host 127.0.0.1] [--data ФАЙЛ] [--demo]\n"
    "  [--demo-password ПАРОЛЬ] [--part-size БАЙТ] [--page-size N] [--kdf-iterations N]\n"
    "  [--admin-token ТОКЕН]\n";

constexpr const char* kDemoEmail = "demo@ostrel.local";

struct Args {
  ostrel::devdisk::Options options;
  bool demo = false;
  std::string demo_password = "demo12345";
};

// The whole text must be a number no smaller than min. stoll throws when there are no digits or
// the value is out of range, and that throw becomes false. For "80x", used is 2 while the size is
// 3, so the result is false.
bool parse_number(const char* text, long long min, long long& out) {
  try {
    std::size_t used = 0;
    out = std::stoll(text, &used);
    return used == std::string_view(text).size() && out >= min;
  } catch (...) {
    return false;
  }
}

bool parse_args(int argc, char** argv, Args& args) {
  // The default port, which any later --port replaces. A port of 0 lets Server::start bind any
  // free port.
  args.options.port = 8765;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--demo") {
      args.demo = true;
      continue;
    }
    // Every flag except --demo takes a value, so a flag with nothing after it fails the parse.
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    long long number = 0;
    // A known flag with a bad value falls through the else-if chain to the last else and fails the
    // whole parse. For example, "--port 70000" passes parse_number but fails the limit.
    if (flag == "--port" && parse_number(value, 0, number) && number <= 65535) {
      args.options.port = static_cast<int>(number);
    } else if (flag == "--host") {
      // Only the loopback address: the stand-in has no TLS and weak defaults.
      if (std::string_view(value) != "127.0.0.1") return false;
    } else if (flag == "--data") {
      args.options.data_file = value;
    } else if (flag == "--demo-password") {
      args.demo_password = value;
    } else if (flag == "--part-size" && parse_number(value, 1, number)) {
      args.options.part_size = static_cast<std::size_t>(number);
    } else if (flag == "--page-size" && parse_number(value, 1, number)) {
      args.options.page_size = static_cast<std::size_t>(number);
    } else if (flag == "--kdf-iterations" && parse_number(value, 1, number) &&
               number <= 0xffffffffLL) {
      // The upper limit keeps the value within the range of std::uint32_t before the cast.
      args.options.kdf_iterations = static_cast<std::uint32_t>(number);
    } else if (flag == "--admin-token" && *value != '\0') {
      // An empty token is refused. When the flag is not given, the token stays empty and
      // Server::start generates a random one.
      args.options.admin_token = value;
    } else {
      return false;
    }
  }
  return true;
}

// The demo account, created on the first start and found again in a kept data file.
bool ensure_demo(ostrel::devdisk::Server& server, const std::string& password) {
  // The outer result holds a lookup failure, and an empty inner optional means no account has that
  // e-mail.
  auto existing = server.find_account(kDemoEmail);
  if (!existing) {
    fmt::print(stderr, "ostrel-devdisk: {}\n", existing.error().detail);
    return false;
  }
  if (!*existing) {
    auto made = server.create_account(kDemoEmail, password, "Демо");
    if (!made) {
      fmt::print(stderr, "ostrel-devdisk: демо-аккаунт: {}\n", made.error().detail);
      return false;
    }
  }
  fmt::print("demo account: {} password: {}{}\n", kDemoEmail, password,
             *existing ? " (kept from the data file)" : "");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!parse_args(argc, argv, args)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Block the stop signals before any thread starts, so that sigwait gets them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto server = ostrel::devdisk::Server::start(args.options);
  if (!server) {
    fmt::print(stderr, "ostrel-devdisk: {}\n", server.error().text);
    return 1;
  }
  // The demo account goes through the running server, so it is created only after start succeeds.
  if (args.demo && !ensure_demo(**server, args.demo_password)) return 1;
  fmt::print("admin token: {}\n", (*server)->admin_token());
  fmt::print("listening on {}\n", (*server)->url());
  // Flushing lets a process that reads piped stdout see the token and URL before main blocks in
  // sigwait.
  std::fflush(stdout);

  int signal = 0;
  // The main thread sleeps here until SIGINT or SIGTERM. On return the Server is destroyed, which
  // stops httplib and joins its listening thread.
  sigwait(&stop, &signal);
  return 0;
}
