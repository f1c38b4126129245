// `ostrel-window`: the window, the tray and the core in one process, started by `ostrel`.
#include <cstdio>
#include <string>
#include <vector>

#include "lib/desktop/desktop_host.h"
#include "lib/start_options.h"

int main(int argc, char** argv) {
  using namespace ostrel::lib;
  const auto options = parse_start({argv + 1, argv + argc});
  if (!options || options->headless) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return desktop::run_desktop({options->server, options->automation, options->background});
}
