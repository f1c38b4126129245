/*
 * Builds the name of a conflict copy. A local time stamp to the minute goes before the file's last
 * extension, and the copy stays in the same folder as the file.
 */
#include "engine/conflict_name.h"

#include <time.h>

#include <fmt/format.h>

#include "base/file_facts.h"

namespace ostrel::engine {

std::string conflict_stamp(std::chrono::system_clock::time_point time) {
  const time_t seconds = std::chrono::system_clock::to_time_t(time);
  struct tm local {};
  // localtime_r fills the caller's struct instead of a shared static one.
  localtime_r(&seconds, &local);
  char text[64];
  // strftime returns 0 when the text would not fit; a four-digit year gives 16 characters, well
  // under 64.
  const size_t length = strftime(text, sizeof text, "%Y-%m-%d %H-%M", &local);
  return std::string(text, length);
}

std::string conflict_copy_path(std::string_view path, std::string_view stamp) {
  const std::string_view name = name_of(path);
  // dot == 0 covers names like ".bashrc", which get the suffix at the end instead of an empty
  // stem.
  const size_t dot = name.rfind('.');
  const std::string copy = dot == std::string_view::npos || dot == 0
                               ? fmt::format("{} (конфликт, ПК {})", name, stamp)
                               : fmt::format("{} (конфликт, ПК {}).{}", name.substr(0, dot), stamp,
                                             name.substr(dot + 1));
  const std::string_view parent = parent_of(path);
  // Example: "docs/archive.tar.gz" with stamp S splits at the last dot and becomes
  // "docs/archive.tar (конфликт, ПК S).gz".
  return parent.empty() ? copy : fmt::format("{}/{}", parent, copy);
}

}  // namespace ostrel::engine
