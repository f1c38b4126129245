/*
 * Turns FolderChoice values into the texts stored in `folder_choices` and back, and reads and
 * writes that table through the shared DatabaseFile. load reads the whole table in node-id order
 * under the file's lock. choose and forget each take the lock once and run one statement per row
 * inside a single transaction, so a failure part way rolls the whole batch back.
 */
#include "store/folder_choices.h"

#include "base/enum_texts.h"

namespace ostrel::store {

namespace {

constexpr EnumTexts<FolderChoice, 3> kChoiceTexts = {{
    {FolderChoice::excluded, "excluded"},
    {FolderChoice::waiting, "waiting"},
    {FolderChoice::included, "included"},
}};

constexpr std::string_view kChoiceLabel = "выбор папок";

}  // namespace

std::string_view to_text(FolderChoice choice) { return text_of(kChoiceTexts, choice); }
std::optional<FolderChoice> folder_choice_from(std::string_view text) {
  return value_of(kChoiceTexts, text);
}

Result<std::vector<FolderChoiceRow>> FolderChoiceTable::load() {
  auto locked = file_.lock();
  auto statement = TRY(locked.connection().kept(
      "SELECT node_id, choice, local_path, size FROM folder_choices ORDER BY node_id"));
  std::vector<FolderChoiceRow> rows;
  while (TRY(statement.step())) {
    sqlite::RowReader row(statement);
    // A choice text outside the three known ones gives no value; the value_or below only lets the
    // struct be built, and such a row is dropped, e.g. "paused" is skipped.
    const auto choice = folder_choice_from(row.text_view(1));
    FolderChoiceRow read{.node_id = row.integer(0),
                         .choice = choice.value_or(FolderChoice::included),
                         .local_path = std::string(row.text_view(2)),
                         .size = row.integer(3)};
    // Rows are also dropped when any column had the wrong stored type, such as a NULL local_path.
    if (row.ok() && choice) rows.push_back(std::move(read));
  }
  return rows;
}

Result<void> FolderChoiceTable::choose(std::span<const FolderChoiceRow> rows) {
  auto locked = file_.lock();
  return locked.transaction("сохранение выбора папок", [&]() -> Result<void> {
    for (const FolderChoiceRow& row : rows) {
      // Runs through the held `locked` rather than file_.run, which would lock the non-recursive
      // mutex again on this thread.
      TRY(locked.run(kChoiceLabel,
                     "INSERT INTO folder_choices (node_id, choice, local_path, size) "
                     "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(node_id) DO UPDATE SET choice = ?2, "
                     "local_path = ?3, size = ?4",
                     row.node_id, to_text(row.choice), row.local_path, row.size));
    }
    return {};
  });
}

Result<void> FolderChoiceTable::forget(std::span<const std::int64_t> node_ids) {
  auto locked = file_.lock();
  return locked.transaction("сохранение выбора папок", [&]() -> Result<void> {
    // An id with no row deletes nothing and is not an error; duplicate ids are harmless.
    for (const std::int64_t id : node_ids) {
      TRY(locked.run(kChoiceLabel, "DELETE FROM folder_choices WHERE node_id = ?1", id));
    }
    return {};
  });
}

}  // namespace ostrel::store
