/*
 * Maps the activity enums to and from their stored texts and keeps the activity table. add appends
 * records and trims the table to the newest kActivityKept in one transaction under the file lock;
 * latest reads rows newest first and skips any it cannot decode. Both writes in add are taken out
 * of the file's change count, so they never look like tree changes.
 */
#include "store/activity_table.h"

#include "base/enum_texts.h"

namespace ostrel::store {

namespace {

constexpr EnumTexts<ActivityKind, 7> kActivityKindTexts = {{
    {ActivityKind::uploaded, "uploaded"},
    {ActivityKind::downloaded, "downloaded"},
    {ActivityKind::moved, "moved"},
    {ActivityKind::trashed, "trashed"},
    {ActivityKind::conflict_copy, "conflict_copy"},
    {ActivityKind::failed, "failed"},
    {ActivityKind::excluded, "excluded"},
}};

constexpr EnumTexts<ActivityDirection, 3> kActivityDirectionTexts = {{
    {ActivityDirection::to_disk, "to_disk"},
    {ActivityDirection::to_computer, "to_computer"},
    {ActivityDirection::local, "local"},
}};

constexpr std::string_view kActivityLabel = "запись журнала";

}  // namespace

std::string_view to_text(ActivityKind kind) { return text_of(kActivityKindTexts, kind); }
std::string_view to_text(ActivityDirection direction) {
  return text_of(kActivityDirectionTexts, direction);
}
std::optional<ActivityKind> activity_kind_from(std::string_view text) {
  return value_of(kActivityKindTexts, text);
}
std::optional<ActivityDirection> activity_direction_from(std::string_view text) {
  return value_of(kActivityDirectionTexts, text);
}

Result<void> ActivityTable::add(std::span<const ActivityRecord> records) {
  if (records.empty()) return {};
  auto locked = file_.lock();
  return locked.transaction("сохранение журнала", [&]() -> Result<void> {
    for (const ActivityRecord& record : records) {
      // The WHERE skips a failed record only when the path's newest row (highest id) is already
      // failed; any other kind is always inserted. Earlier inserts of the same batch count, so two
      // failures of one path in one call leave one row.
      TRY(locked.run(kActivityLabel,
                     "INSERT INTO activity (path, kind, direction, time) SELECT ?1, ?2, ?3, ?4 "
                     "WHERE ?2 <> 'failed' OR NOT EXISTS (SELECT 1 FROM activity WHERE id = "
                     "(SELECT MAX(id) FROM activity WHERE path = ?1) AND kind = 'failed')",
                     record.path, to_text(record.kind), to_text(record.direction), record.time));
      // Each statement's changes come out of the change count right after it runs.
      locked.uncount_last_changes();
    }
    // Keeps the rows with the kActivityKept (500) highest ids: with 503 rows, the three lowest ids
    // go.
    TRY(locked.run(kActivityLabel,
                   "DELETE FROM activity WHERE id NOT IN "
                   "(SELECT id FROM activity ORDER BY id DESC LIMIT ?1)",
                   static_cast<std::int64_t>(kActivityKept)));
    locked.uncount_last_changes();
    return {};
  });
}

Result<std::vector<ActivityRecord>> ActivityTable::latest(std::size_t limit) {
  auto locked = file_.lock();
  auto statement = TRY(locked.connection().kept(
      "SELECT path, kind, direction, time FROM activity ORDER BY id DESC LIMIT ?1"));
  TRY(statement.bind(static_cast<std::int64_t>(limit)));
  std::vector<ActivityRecord> records;
  while (TRY(statement.step())) {
    sqlite::RowReader row(statement);
    const auto kind = activity_kind_from(row.text_view(1));
    const auto direction = activity_direction_from(row.text_view(2));
    ActivityRecord record{.path = row.text(0), .time = row.integer(3)};
    // The record is built before the check; a bad column or an unknown kind or direction text
    // drops the row.
    if (!row.ok() || !kind || !direction) continue;
    record.kind = *kind;
    record.direction = *direction;
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace ostrel::store
