#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/program_version.h"
#include "lib/desktop/desktop_host.h"
#include "lib/headless_host.h"

namespace {

constexpr const char* kUsage =
    "Использование: ostrel [--server АДРЕС]\n"
    "               ostrel --background [--server АДРЕС]\n"
    "               ostrel --headless [--server АДРЕС]\n"
    "               ostrel ctl КОМАНДА [JSON-АРГУМЕНТЫ | -]\n"
    "               ostrel ctl --events\n"
    "               ostrel ctl --help\n"
    "               ostrel --version\n"
    "  без ключей     окно, значок в трее и синхронизация; повторный запуск показывает окно\n"
    "  --background   то же, но окно скрыто до первого открытия (так запускает автозапуск)\n"
    "  --headless     без окна и трея: управление только через ostrel ctl\n"
    "  ctl            команда работающему Ostrel; ostrel ctl --help перечисляет команды\n"
    "  --server АДРЕС адрес диска, если он ещё не сохранён\n"
    "  --automation   разрешить управление окном через WebDriver (для тестов)\n";

struct StartOptions {
  bool headless = false;
  bool background = false;
  bool automation = false;
  std::optional<std::string> server;
};

// Both hosts take --server; the window also --automation. Nothing for anything else.
std::optional<StartOptions> parse_start(const std::vector<std::string>& args) {
  StartOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--headless" && i == 0) {
      options.headless = true;
    } else if (args[i] == "--background" && i == 0) {
      options.background = true;
    } else if (args[i] == "--automation" && !options.automation) {
      options.automation = true;
    } else if (args[i] == "--server" && !options.server && i + 1 < args.size()) {
      options.server = args[++i];
    } else {
      return std::nullopt;
    }
  }
  if ((options.headless || options.background) && options.automation) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "ctl")
    return ostrel::lib::run_ctl({args.begin() + 1, args.end()});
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
  if (options->headless) return ostrel::lib::run_headless({options->server});
  return ostrel::lib::desktop::run_desktop(
      {options->server, options->automation, options->background});
}
