#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lib/headless_host.h"

namespace {

constexpr const char* kUsage =
    "Использование: ostrel --headless [--server АДРЕС]\n"
    "               ostrel ctl КОМАНДА [JSON-АРГУМЕНТЫ | -]\n"
    "               ostrel ctl --events\n"
    "               ostrel --version\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "ctl")
    return ostrel::lib::run_ctl({args.begin() + 1, args.end()});
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("Ostrel %s\n", OSTREL_VERSION);
    return 0;
  }
  if (!args.empty() && args[0] == "--headless") {
    ostrel::lib::HeadlessOptions options;
    if (args.size() == 3 && args[1] == "--server") {
      options.seed_server = args[2];
    } else if (args.size() != 1) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    return ostrel::lib::run_headless(options);
  }
  // The window host is not built yet: without --headless there is nothing to show.
  std::fputs(kUsage, stderr);
  return 2;
}
