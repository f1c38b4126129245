// What the desktop tells a user whose window is hidden: a notice for each thing that waits for
// them or happened to their files, each once per occurrence, never a stream. Pure: fed the
// records and reports as they come, it answers with the notices to show now.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/pass_report.h"

namespace ostrel::lib::desktop {

struct Notice {
  // A later notice with the same id takes the earlier one's place on the desktop.
  std::string id;
  std::string title;
  std::string body;
  // The window's tab that a click on it opens ("sync", "backup"; empty: the window as it was).
  std::string tab;

  bool operator==(const Notice&) const = default;
};

// Not thread-safe: one caller at a time.
class NoticeWatch {
 public:
  // The "status" record. The first one only sets what counts as already known.
  std::vector<Notice> status(const Json& record);
  // The "backup" record. The first one only sets what counts as already known.
  std::vector<Notice> backup(const Json& record);
  // One pass's report.
  static std::vector<Notice> pass(const engine::PassReport& report);
  // At a start: the version that ran last time (none: the first start) and this one's. A newer
  // one means an update was installed in between.
  static std::vector<Notice> started(const std::optional<std::string>& last_version,
                                     std::string_view version);

 private:
  bool status_seen_ = false;
  bool mass_change_told_ = false;
  std::size_t pending_told_ = 0;
  bool backup_seen_ = false;
  std::map<long long, std::string> backup_states_;  // source id → state last seen
};

// "1 файл", "2 файла", "5 файлов": the count with the form Russian asks for.
std::string count_text(std::size_t count, std::string_view one, std::string_view few,
                       std::string_view many);

}  // namespace ostrel::lib::desktop
