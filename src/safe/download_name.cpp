/*
 * Builds the numbered name a download falls back to when its name is taken, putting the number in
 * parentheses before the last extension.
 */
#include "safe/download_name.h"

#include <fmt/format.h>

namespace ostrel::safe {

std::string numbered_name(std::string_view name, std::uint64_t number) {
  const std::size_t dot = name.rfind('.');
  // For "a.tar.gz" with 2 the dot found is the last one, giving "a.tar (2).gz".
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_extension ? name.substr(0, dot) : name;
  const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
  return fmt::format("{} ({}){}", stem, number, extension);
}

}  // namespace ostrel::safe
