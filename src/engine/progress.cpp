/*
 * Formats the detail texts for moves, downloads and uploads, and lets TransferDisplay write a
 * transfer's text and byte counts into the shared status record, clearing the counts again at
 * destruction if it ever showed them.
 */
#include "engine/progress.h"

#include <fmt/format.h>

namespace ostrel::engine {

std::string move_progress_text(std::string_view path) { return fmt::format("Перенос: {}", path); }

std::string download_progress_text(std::string_view path) {
  return fmt::format("Скачивание: {}", path);
}

std::string upload_progress_text(std::string_view path, std::uint64_t sent, std::uint64_t total) {
  // The product is taken in 128 bits so sent × 100 cannot overflow; sent 1 of total 3 gives 33,
  // rounded down.
  const auto percent =
      total == 0 ? 100
                 : static_cast<std::uint64_t>(static_cast<unsigned __int128>(sent) * 100 / total);
  return fmt::format("Загрузка: {} ({}%)", path, percent);
}

TransferDisplay::TransferDisplay(Shared& shared, std::chrono::milliseconds interval,
                                 std::string path, ProgressGate* gate)
    : shared_(shared),
      throttle_(shared.services()->clock(), interval, gate),
      path_(std::move(path)) {}

TransferDisplay::~TransferDisplay() {
  if (!shown_) return;
  // The text stays until the next one; only the bytes belong to this transfer. A failure to
  // emit is ignored, as everywhere.
  try {
    shared_.update_status([](StatusRecord& status) { status.progress.reset(); });
  } catch (...) {
  }
}

void TransferDisplay::show(std::string text, std::uint64_t done, std::uint64_t total) {
  // Set before the update so the destructor knows there are bytes of this transfer to take away.
  shown_ = true;
  shared_.update_status([&](StatusRecord& status) {
    status.detail = std::move(text);
    status.progress = TransferProgress{path_, done, total};
  });
}

}  // namespace ostrel::engine
