// `ostrel`: the command line, the headless client, and the start of the window, which is a
// program of its own so that none of the rest loads GTK and WebKit.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/std.h>

#include "base/program_layout.h"
#include "base/program_version.h"
#include "base/system_text.h"
#include "lib/headless_host.h"
#include "lib/start_options.h"

namespace {

// Replaces this process with the window program, with the same words: the window keeps the
// name it was started by, which is how the desktop knows it.
int start_window(char** argv) {
  const std::filesystem::path launcher = ostrel::running_launcher();
  if (launcher.empty()) {
    fmt::print(stderr, "запуск Ostrel: не удалось узнать, где лежит программа\n");
    return 1;
  }
  const std::filesystem::path window = ostrel::window_program_of(launcher);
  ::execv(window.c_str(), argv);
  fmt::print(stderr, "запуск Ostrel: не удалось запустить окно {}: {}\n", window,
             ostrel::system_text(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel::lib;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "ctl") return run_ctl({args.begin() + 1, args.end()});
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    fmt::print("Ostrel {}\n", ostrel::program_version());
    return 0;
  }
  const auto options = parse_start(args);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options->headless) return run_headless({options->server});
  return start_window(argv);
}
