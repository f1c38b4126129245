// What the desktop tells a user whose window is hidden: a notice for each thing that waits for
// them or happened to their files, each once per occurrence, never a stream. Pure: fed the
// records and reports as they come, it answers with the notices to show now.
#pragma once

#include <map>
#include <optional>
#include <set>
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

inline constexpr const char* kBackupWaitsTitle = "Резервная копия ждёт вашего решения";
inline constexpr const char* kBackupFailedTitle = "Резервная копия не удалась";

// Not thread-safe: one caller at a time.
class NoticeWatch {
 public:
  // `told` is what an earlier run had told (as told() gave it; anything else counts as
  // nothing told), so that a restart does not tell it again.
  explicit NoticeWatch(const Json& told = Json::object());

  // The "status" record. The first one only adds to what counts as already known.
  std::vector<Notice> status(const Json& record);
  // The "backup" record. The first one only adds to what counts as already known.
  std::vector<Notice> backup(const Json& record);
  // One pass's report.
  static std::vector<Notice> pass(const engine::PassReport& report);
  // At a start: the version that ran last time (none: the first start) and this one's. A newer
  // one means an update was installed in between.
  static std::vector<Notice> started(const std::optional<std::string>& last_version,
                                     std::string_view version);

  // What has been told and still stands, to be kept for the next run: the pending paths, whether
  // a mass change was told, and the backup sources told failing or waiting with that state.
  // No larger than the pending list and the list of sources.
  Json told() const;

 private:
  bool status_seen_ = false;
  bool mass_change_told_ = false;
  std::set<std::string> pending_told_;
  bool backup_seen_ = false;
  std::map<long long, std::string> backup_told_;  // source id → "error" or "warning" told
};

// The text as the body of a desktop notification, which the notification service reads as
// markup: names from the disk never become tags or links.
std::string notification_body(std::string_view text);

// "1 файл", "2 файла", "5 файлов": the count with the form Russian asks for.
std::string count_text(std::size_t count, std::string_view one, std::string_view few,
                       std::string_view many);

}  // namespace ostrel::lib::desktop
