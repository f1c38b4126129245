#include "engine/progress.h"

#include <fmt/format.h>

namespace ostrel::engine {

std::string move_progress_text(std::string_view path) { return fmt::format("Перенос: {}", path); }

std::string download_progress_text(std::string_view path) {
  return fmt::format("Скачивание: {}", path);
}

std::string upload_progress_text(std::string_view path, std::uint64_t sent, std::uint64_t total) {
  const auto percent =
      total == 0 ? 100
                 : static_cast<std::uint64_t>(static_cast<unsigned __int128>(sent) * 100 / total);
  return fmt::format("Загрузка: {} ({}%)", path, percent);
}

}  // namespace ostrel::engine
