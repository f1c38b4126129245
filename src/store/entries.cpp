// The last synced state of each local path (table `entries`).
#include "store/tree_tables.h"

#include <string>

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

Result<std::int64_t> TreeTables::entry_count() {
  auto locked = file_.lock();
  auto count = TRY(locked.connection().kept("SELECT count(*) FROM entries"));
  if (!TRY(count.step())) return 0;
  return sqlite::RowReader(count).integer(0);
}

Result<void> TreeTables::read_entries(const std::function<void(const EntryView&)>& visit,
                                      EntryRows rows) {
  constexpr char kAll[] =
      "SELECT path, node_id, kind, version_id, sha256, size, mtime, missing, restore "
      "FROM entries";
  constexpr char kMissing[] =
      "SELECT path, node_id, kind, version_id, sha256, size, mtime, missing, restore "
      "FROM entries WHERE missing != 0";
  auto locked = file_.lock();
  auto statement = TRY(locked.connection().kept(rows == EntryRows::missing ? kMissing : kAll));
  while (TRY(statement.step())) {
    sqlite::RowReader row(statement);
    const EntryView entry{.path = row.text_view(0),
                          .node_id = row.integer(1),
                          .kind = node_kind_from(row.text_view(2)),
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

Result<EntryMap> load_entries(TreeTables& tree, EntryRows rows) {
  EntryMap entries;
  TRY(tree.read_entries(
      [&](const EntryView& entry) {
        // Rows arrive in no promised order; the hint makes ordered ones cheap.
        entries.insert_or_assign(
            entries.end(), std::string(entry.path),
            Entry{.node_id = entry.node_id,
                  .kind = entry.kind,
                  .version_id = entry.version_id,
                  .sha256 = entry.sha256 ? std::optional<std::string>(*entry.sha256) : std::nullopt,
                  .size = entry.size,
                  .mtime = entry.mtime,
                  .missing = entry.missing,
                  .restore = entry.restore});
      },
      rows));
  return entries;
}

Result<void> TreeTables::put_entry(std::string_view path, const Entry& entry) {
  return file_.run(
      "запись состояния файла",
      "INSERT INTO entries (path, node_id, kind, version_id, sha256, size, mtime, missing, "
      "restore) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(path) DO UPDATE SET "
      "node_id = ?2, kind = ?3, version_id = ?4, sha256 = ?5, size = ?6, mtime = ?7, "
      "missing = ?8, restore = ?9",
      path, entry.node_id, to_text(entry.kind), entry.version_id, entry.sha256, entry.size,
      entry.mtime, entry.missing, entry.restore);
}

Result<void> TreeTables::delete_entry(std::string_view path) {
  return file_.run("удаление состояния", "DELETE FROM entries WHERE path = ?1", path);
}

Result<void> TreeTables::move_entry(std::string_view old_path, std::string_view new_path) {
  return file_.run("перенос записи", "UPDATE entries SET path = ?2 WHERE path = ?1", old_path,
                   new_path);
}

// The paths below a folder are those from "folder/" up to "folder0" in byte order ("0" follows
// "/"): a range of the path index, where a test of each path's beginning would read every row.
Result<void> TreeTables::move_entry_children(std::string_view old_path, std::string_view new_path) {
  const std::string old_prefix = std::string(old_path) + "/";
  const std::string new_prefix = std::string(new_path) + "/";
  return file_.run("перенос вложенных записей",
                   "UPDATE entries SET path = ?2 || substr(path, ?3) "
                   "WHERE path > ?1 AND path < ?4",
                   old_prefix, new_prefix, sqlite_character_count(old_prefix) + 1,
                   std::string(old_path) + "0");
}

Result<void> TreeTables::mark_entries(std::string_view path, bool missing, bool restore) {
  return file_.run("отметка записи",
                   "UPDATE entries SET missing = ?2, restore = ?3 "
                   "WHERE path = ?1 OR (path > ?1 || '/' AND path < ?1 || '0')",
                   path, missing, restore);
}

}  // namespace ostrel::store
