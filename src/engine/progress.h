// Progress texts for the status record's detail line, the throttle that limits how often they
// are shown, and the display of the transfer under way.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/progress_gate.h"
#include "engine/shared.h"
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

// Transfers of one pass in flight together share one gate.
using ostrel::ProgressGate;

// Lets a text through when more than `interval` has passed since the last one it let through,
// or since it was made, and `gate` (when given) is open. Single-threaded.
class ProgressThrottle {
 public:
  ProgressThrottle(const platform::Clock& clock, std::chrono::milliseconds interval,
                   ProgressGate* gate = nullptr)
      : clock_(clock), interval_(interval), gate_(gate), last_(clock.steady_now()) {}

  // True (and the timer restarts) when the text is due; false drops it.
  bool due() {
    const auto now = clock_.steady_now();
    if (now - last_ <= interval_) return false;
    if (gate_ != nullptr && !gate_->open(now, interval_)) return false;
    last_ = now;
    return true;
  }

 private:
  const platform::Clock& clock_;
  std::chrono::milliseconds interval_;
  ProgressGate* const gate_;
  std::chrono::steady_clock::time_point last_;
};

// Shows one transfer in the status record while it lasts: its text in `detail` and its bytes in
// `progress`, at most once per interval and first one interval after it began, so that a
// transfer too short to see shows nothing while every longer one says what it moves, whatever
// texts the pass's own timer dropped before it. When it ends (at destruction) a transfer that
// showed its bytes takes them away again. One thread at a time; transfers in flight together
// share `gate`, and the detail names the one shown last.
class TransferDisplay {
 public:
  TransferDisplay(Shared& shared, std::chrono::milliseconds interval, std::string path,
                  ProgressGate* gate = nullptr);
  ~TransferDisplay();
  TransferDisplay(const TransferDisplay&) = delete;
  TransferDisplay& operator=(const TransferDisplay&) = delete;

  // `done` of `total` bytes have moved; `text()` gives the detail text when it is shown.
  template <class MakeText>
  void moved(std::uint64_t done, std::uint64_t total, const MakeText& text) {
    if (throttle_.due()) show(text(), done, total);
  }

 private:
  void show(std::string text, std::uint64_t done, std::uint64_t total);

  Shared& shared_;
  ProgressThrottle throttle_;
  const std::string path_;
  bool shown_ = false;
};

}  // namespace ostrel::engine
