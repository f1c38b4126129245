// The words `ostrel` starts with, read the same way by the launcher and the window program.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel::lib {

// The text of `ostrel --help`.
extern const char* const kUsage;

struct StartOptions {
  bool headless = false;
  bool background = false;
  bool automation = false;
  std::optional<std::string> server;
};

// Both hosts take --server; the window also --automation. Nothing for anything else.
std::optional<StartOptions> parse_start(const std::vector<std::string>& args);

}  // namespace ostrel::lib
