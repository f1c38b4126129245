// What the client did lately (table `activity`, held by state.db only): the newest
// kActivityKept records of files uploaded, downloaded, moved, sent to the trash, set aside as
// conflict copies, or failed.
//
// Writes never move the file's change count: the passes read that count to tell whether the
// tree tables changed, and a record of what they did is not such a change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/database_file.h"

namespace ostrel::store {

inline constexpr std::size_t kActivityKept = 500;

enum class ActivityKind { uploaded, downloaded, moved, trashed, conflict_copy, failed, excluded };
enum class ActivityDirection { to_disk, to_computer, local };

// The texts in the database and the commands: "uploaded", "downloaded", "moved", "trashed",
// "conflict_copy", "failed", "excluded" (a folder left out of sync on this computer);
// "to_disk", "to_computer", "local".
std::string_view to_text(ActivityKind kind);
std::string_view to_text(ActivityDirection direction);
std::optional<ActivityKind> activity_kind_from(std::string_view text);
std::optional<ActivityDirection> activity_direction_from(std::string_view text);

struct ActivityRecord {
  std::string path;  // as the user sees it: relative to the sync folder
  ActivityKind kind = ActivityKind::uploaded;
  ActivityDirection direction = ActivityDirection::local;
  std::int64_t time = 0;  // Unix seconds (UTC)

  bool operator==(const ActivityRecord&) const = default;
};

class ActivityTable {
 public:
  explicit ActivityTable(DatabaseFile& file) : file_(file) {}

  // Appends `records` in their order and drops the oldest beyond kActivityKept, in one
  // transaction. A failure of a path whose newest record is already a failure is not added
  // again, so a path refused on every pass fills nothing. Labels "запись журнала",
  // "сохранение журнала".
  Result<void> add(std::span<const ActivityRecord> records);
  // At most `limit` records, newest first; rows that cannot be read are left out.
  Result<std::vector<ActivityRecord>> latest(std::size_t limit = kActivityKept);

 private:
  DatabaseFile& file_;
};

}  // namespace ostrel::store
