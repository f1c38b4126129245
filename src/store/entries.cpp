// The last synced state of each local path (table `entries`).
#include "store/database.h"

namespace ostrel::store {

namespace {

// The length of `text` in characters as SQLite's length() and substr() count them: a
// byte from 0xC0 up starts a character that swallows the continuation bytes after it,
// every other byte is one character. For valid UTF-8 this is the number of code points.
std::int64_t sqlite_character_count(std::string_view text) {
  std::int64_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i++]);
    if (byte >= 0xC0) {
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    ++count;
  }
  return count;
}

}  // namespace

Result<EntryMap> Database::load_entries() { return load_entries_where(""); }

Result<EntryMap> Database::load_missing_entries() {
  return load_entries_where(" WHERE missing != 0");
}

Result<void> Database::read_entries(const std::function<void(const EntryView&)>& visit) {
  return read_entries_where("", visit);
}

Result<std::int64_t> Database::entry_count() {
  std::lock_guard lock(mutex_);
  auto count = TRY(connection_.kept("SELECT count(*) FROM entries"));
  if (!TRY(count.step())) return 0;
  return sqlite::RowReader(count).integer(0);
}

// `condition` is one of the fixed texts above, never outside input.
Result<void> Database::read_entries_where(std::string_view condition,
                                          const std::function<void(const EntryView&)>& visit) {
  std::lock_guard lock(mutex_);
  const std::string sql =
      "SELECT path, node_id, kind, version_id, sha256, size, mtime, missing, restore "
      "FROM entries" +
      std::string(condition);
  auto statement = TRY(connection_.kept(sql));
  while (TRY(statement.step())) {
    sqlite::RowReader row(statement);
    const EntryView entry{.path = row.text_view(0),
                          .node_id = row.integer(1),
                          .kind = row.text_view(2),
                          .version_id = row.nullable_integer(3),
                          .sha256 = row.nullable_text_view(4),
                          .size = row.integer(5),
                          .mtime = row.integer(6),
                          .missing = row.flag(7),
                          .restore = row.flag(8)};
    if (!row.ok()) return fail(row.error_text());
    visit(entry);
  }
  return {};
}

Result<EntryMap> Database::load_entries_where(std::string_view condition) {
  EntryMap entries;
  TRY(read_entries_where(condition, [&](const EntryView& entry) {
    // Rows arrive in no promised order; the hint makes ordered ones cheap.
    entries.insert_or_assign(
        entries.end(), std::string(entry.path),
        Entry{.node_id = entry.node_id,
              .kind = std::string(entry.kind),
              .version_id = entry.version_id,
              .sha256 = entry.sha256 ? std::optional<std::string>(*entry.sha256) : std::nullopt,
              .size = entry.size,
              .mtime = entry.mtime,
              .missing = entry.missing,
              .restore = entry.restore});
  }));
  return entries;
}

Result<void> Database::put_entry(std::string_view path, const Entry& entry) {
  return run_labelled(
      "запись состояния файла",
      "INSERT INTO entries (path, node_id, kind, version_id, sha256, size, mtime, missing, "
      "restore) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(path) DO UPDATE SET "
      "node_id = ?2, kind = ?3, version_id = ?4, sha256 = ?5, size = ?6, mtime = ?7, "
      "missing = ?8, restore = ?9",
      path, entry.node_id, entry.kind, entry.version_id, entry.sha256, entry.size, entry.mtime,
      entry.missing, entry.restore);
}

Result<void> Database::delete_entry(std::string_view path) {
  return run_labelled("удаление состояния", "DELETE FROM entries WHERE path = ?1", path);
}

Result<void> Database::move_entry(std::string_view old_path, std::string_view new_path) {
  return run_labelled("перенос записи", "UPDATE entries SET path = ?2 WHERE path = ?1", old_path,
                      new_path);
}

Result<void> Database::move_entry_children(std::string_view old_path, std::string_view new_path) {
  const std::string old_prefix = std::string(old_path) + "/";
  const std::string new_prefix = std::string(new_path) + "/";
  return run_labelled("перенос вложенных записей",
                      "UPDATE entries SET path = ?2 || substr(path, ?3) "
                      "WHERE substr(path, 1, length(?1)) = ?1",
                      old_prefix, new_prefix, sqlite_character_count(old_prefix) + 1);
}

Result<void> Database::mark_entries(std::string_view path, bool missing, bool restore) {
  return run_labelled("отметка записи",
                      "UPDATE entries SET missing = ?2, restore = ?3 "
                      "WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'",
                      path, missing, restore);
}

}  // namespace ostrel::store
