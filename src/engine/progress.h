// Progress texts for the status record's detail line, and the throttle that limits how often
// they are shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace ostrel::engine {

// Shortest gaps between two progress texts of one pass, and between two percentages of one
// upload.
inline constexpr std::chrono::milliseconds kProgressTextInterval{200};
inline constexpr std::chrono::milliseconds kUploadProgressInterval{300};

struct ProgressTimings {
  std::chrono::milliseconds text_interval = kProgressTextInterval;
  std::chrono::milliseconds upload_interval = kUploadProgressInterval;
};

// "Перенос: {}", "Скачивание: {}" and "Загрузка: {} ({}%)".
std::string move_progress_text(std::string_view path);
std::string download_progress_text(std::string_view path);
// The percentage is sent × 100 ÷ total rounded down, and 100 for an empty file.
std::string upload_progress_text(std::string_view path, std::uint64_t sent, std::uint64_t total);

// Lets a text through when more than `interval` has passed since the last one it let through,
// or since it was made. Single-threaded.
class ProgressThrottle {
 public:
  ProgressThrottle(const platform::Clock& clock, std::chrono::milliseconds interval)
      : clock_(clock), interval_(interval), last_(clock.steady_now()) {}

  // True (and the timer restarts) when the text is due; false drops it.
  bool due() {
    const auto now = clock_.steady_now();
    if (now - last_ <= interval_) return false;
    last_ = now;
    return true;
  }

 private:
  const platform::Clock& clock_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace ostrel::engine
