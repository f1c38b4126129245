/*
 * Divides a byte count by 1024 until it fits, up to ТБ, with one decimal below ten and a comma as
 * the decimal mark.
 */
#include "base/size_text.h"

#include <array>

#include <fmt/format.h>

namespace ostrel {

std::string size_text(std::int64_t bytes) {
  static constexpr std::array<const char*, 5> kUnits = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
  // Negative counts show as 0 Б.
  if (bytes < 1024) return fmt::format("{} {}", bytes < 0 ? 0 : bytes, kUnits[0]);
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  std::string text = value < 10 ? fmt::format("{:.1f}", value) : fmt::format("{:.0f}", value);
  if (const auto dot = text.find('.'); dot != std::string::npos) text[dot] = ',';
  // 1536 gives "1,5" КБ; 2048 gives "2,0", trimmed to "2" КБ.
  if (text.ends_with(",0")) text.resize(text.size() - 2);
  return fmt::format("{} {}", text, kUnits[unit]);
}

}  // namespace ostrel
