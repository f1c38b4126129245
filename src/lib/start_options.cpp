/*
 * Holds the text printed for --help and the parser that turns the words after the program name
 * into StartOptions, or refuses them with nothing so the caller can print that text.
 */
#include "lib/start_options.h"

namespace ostrel::lib {

const char* const kUsage =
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

std::optional<StartOptions> parse_start(const std::vector<std::string>& args) {
  StartOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    // --headless and --background count only as the very first word, so each appears at most once
    // and never both together; a later one falls through to the refusal below.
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
  // --automation is only accepted with the plain window start.
  if ((options.headless || options.background) && options.automation) return std::nullopt;
  return options;
}

}  // namespace ostrel::lib
