// Opening a file, the settings, the remote tree and the whole-file reset.
#include "store/database.h"

#include <charconv>

namespace ostrel::store {

namespace {

// AUTOINCREMENT: the id of a removed source is never given again, so a copy still finishing for
// it cannot write onto a source added meanwhile. root_device and root_inode name the folder the
// source was when added.
#define BACKUP_SOURCES_COLUMNS                                                                  \
  "(id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "     \
  "kind TEXT NOT NULL, every_hours INTEGER NOT NULL, remote_id INTEGER, last_run INTEGER, "    \
  "last_ok INTEGER, state TEXT NOT NULL DEFAULT 'waiting', message TEXT NOT NULL DEFAULT '', " \
  "root_device INTEGER, root_inode INTEGER)"

// A file from before: the sources are copied into the new form with their ids, and the counter
// starts above every id still named anywhere.
constexpr char kMigrateSources[] =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE backup_sources_new " BACKUP_SOURCES_COLUMNS ";"
    "INSERT INTO backup_sources_new (id, path, name, kind, every_hours, remote_id, last_run, "
    "last_ok, state, message) SELECT id, path, name, kind, every_hours, remote_id, last_run, "
    "last_ok, state, message FROM backup_sources;"
    "DROP TABLE backup_sources;"
    "ALTER TABLE backup_sources_new RENAME TO backup_sources;"
    "DELETE FROM sqlite_sequence WHERE name = 'backup_sources';"
    "INSERT INTO sqlite_sequence (name, seq) SELECT 'backup_sources', MAX(id) FROM "
    "(SELECT id FROM backup_sources UNION ALL SELECT source_id FROM backup_files) "
    "HAVING MAX(id) IS NOT NULL;"
    "COMMIT;";

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS config ("
    "key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS remote ("
    "id INTEGER PRIMARY KEY, parent_id INTEGER, kind TEXT NOT NULL, name TEXT NOT NULL, "
    "version_id INTEGER, sha256 TEXT, size INTEGER NOT NULL, deleted INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS entries ("
    "path TEXT PRIMARY KEY, node_id INTEGER NOT NULL, kind TEXT NOT NULL, version_id INTEGER, "
    "sha256 TEXT, size INTEGER NOT NULL, mtime INTEGER NOT NULL, "
    "missing INTEGER NOT NULL DEFAULT 0, restore INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS backup_sources " BACKUP_SOURCES_COLUMNS ";"
    "CREATE TABLE IF NOT EXISTS backup_files ("
    "source_id INTEGER NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL, "
    "mtime INTEGER NOT NULL, sha256 TEXT NOT NULL, gone INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (source_id, path));";

#undef BACKUP_SOURCES_COLUMNS

constexpr char kUpsertNode[] =
    "INSERT INTO remote (id, parent_id, kind, name, version_id, sha256, size, deleted) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(id) DO UPDATE SET parent_id = ?2, "
    "kind = ?3, name = ?4, version_id = ?5, sha256 = ?6, size = ?7, deleted = ?8";

// An unchanged cursor is not written again, so a quiet feed changes nothing.
constexpr char kUpsertCursor[] =
    "INSERT INTO config (key, value) VALUES ('cursor', ?1) "
    "ON CONFLICT(key) DO UPDATE SET value = ?1 WHERE value IS NOT ?1";

// Whether `backup_sources` still has the older form, which gives a removed id again.
Result<bool> sources_need_migration(sqlite::Connection& connection) {
  auto statement = TRY(sqlite::Statement::prepare(
      connection, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'backup_sources'"));
  if (!TRY(statement.step())) return false;
  const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  return sql != nullptr && std::string_view(sql).find("AUTOINCREMENT") == std::string_view::npos;
}

Result<void> migrate(sqlite::Connection& connection) {
  if (!TRY(sources_need_migration(connection))) return {};
  auto migrated = connection.exec(kMigrateSources);
  if (!migrated) {
    (void)connection.exec("ROLLBACK;");
    return tl::unexpected(sqlite::labelled("обновление списка копий", migrated.error()));
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<Database>> Database::open(const std::string& path) {
  auto connection = TRY(sqlite::Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  sqlite3_busy_timeout(connection.get(), 5000);
  // With write-ahead logging, NORMAL syncs at checkpoints instead of at every commit: a power
  // cut may lose the last commits but never leaves the file damaged, and what it loses (entries
  // of the files just synced, the feed's cursor) the next pass finds again from the files and
  // the server. A sync at every commit cost more than the rest of a small file's upload.
  auto prepared =
      connection.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;").and_then([&] {
        return connection.exec(kSchema);
      }).and_then([&] { return migrate(connection); });
  if (!prepared) return tl::unexpected(prepared.error());
  return std::make_shared<Database>(PrivateTag{}, std::move(connection));
}

Result<void> Database::run_script(std::string_view label, const char* script) {
  std::lock_guard lock(mutex_);
  auto result = connection_.exec(script);
  if (!result) return tl::unexpected(sqlite::labelled(label, result.error()));
  return {};
}

Result<std::optional<std::string>> Database::get_setting(std::string_view key) {
  constexpr std::string_view kLabel = "чтение настройки";
  std::lock_guard lock(mutex_);
  auto read = [&]() -> Result<std::optional<std::string>> {
    auto statement = TRY(connection_.kept("SELECT value FROM config WHERE key = ?1"));
    TRY(statement.bind(key));
    if (!TRY(statement.step())) return std::nullopt;
    sqlite::RowReader row(statement);
    std::string value = row.text(0);
    if (!row.ok()) return fail(row.error_text());
    return value;
  }();
  if (!read) return tl::unexpected(sqlite::labelled(kLabel, read.error()));
  return read;
}

Result<void> Database::set_setting(std::string_view key, std::string_view value) {
  return run_labelled("запись настройки",
                      "INSERT INTO config (key, value) VALUES (?1, ?2) "
                      "ON CONFLICT(key) DO UPDATE SET value = ?2",
                      key, value);
}

Result<void> Database::delete_folder_setting() {
  return run_labelled("удаление настройки", "DELETE FROM config WHERE key = ?1",
                      std::string_view(kFolderKey));
}

std::int64_t Database::change_count() {
  std::lock_guard lock(mutex_);
  // Other connections' commits move the data version; a count that cannot be read is unlike
  // every other.
  auto version = connection_.kept("PRAGMA data_version");
  auto read = version.and_then([](sqlite::Statement& statement) { return statement.step(); });
  if (!read || !*read) return -++unknown_counts_;
  const std::int64_t others = sqlite3_column_int64(version->get(), 0);
  return connection_.total_changes() - cursor_writes_ + others;
}

Result<std::int64_t> Database::read_cursor() {
  const auto text = TRY(get_setting(kCursorKey));
  if (!text) return 0;
  std::int64_t cursor = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, cursor);
  if (error != std::errc() || stop != end) return 0;
  return cursor;
}

Result<void> Database::write_tree(std::span<const RemoteNode> nodes, std::int64_t cursor) {
  std::lock_guard lock(mutex_);
  return transaction_locked("сохранение изменений", [&]() -> Result<void> {
    if (!nodes.empty()) {
      auto written = [&]() -> Result<void> {
        auto statement = TRY(connection_.kept(kUpsertNode));
        for (const RemoteNode& node : nodes) {
          auto done = statement.execute(node.id, node.parent_id, node.kind, node.name,
                                        node.version_id, node.sha256, node.size, node.deleted);
          if (!done) return done;
        }
        return {};
      }();
      if (!written) return tl::unexpected(sqlite::labelled("запись дерева диска", written.error()));
    }
    TRY(run_locked("запись курсора", kUpsertCursor, std::to_string(cursor)));
    cursor_writes_ += connection_.changes();
    return {};
  });
}

Result<std::int64_t> Database::remote_row_count() {
  std::lock_guard lock(mutex_);
  // SQLite counts a whole table without reading its rows.
  auto count = TRY(connection_.kept("SELECT count(*) FROM remote"));
  if (!TRY(count.step())) return 0;
  return sqlite::RowReader(count).integer(0);
}

Result<void> Database::read_remote_tree(const std::function<void(const RemoteNodeView&)>& visit) {
  std::lock_guard lock(mutex_);
  auto statement = TRY(connection_.kept(
      "SELECT id, parent_id, kind, name, version_id, sha256, size FROM remote WHERE deleted = 0 "
      "ORDER BY id"));
  while (TRY(statement.step())) {
    sqlite::RowReader row(statement);
    const RemoteNodeView node{.id = row.integer(0),
                              .parent_id = row.nullable_integer(1),
                              .kind = row.text_view(2),
                              .name = row.text_view(3),
                              .version_id = row.nullable_integer(4),
                              .sha256 = row.nullable_text_view(5),
                              .size = row.integer(6)};
    if (!row.ok()) return fail(row.error_text());
    visit(node);
  }
  return {};
}

Result<std::vector<RemoteNode>> Database::load_remote_tree() {
  std::vector<RemoteNode> nodes;
  nodes.reserve(static_cast<std::size_t>(TRY(remote_row_count())));
  TRY(read_remote_tree([&](const RemoteNodeView& node) {
    nodes.push_back(
        RemoteNode{.id = node.id,
                   .parent_id = node.parent_id,
                   .kind = std::string(node.kind),
                   .name = std::string(node.name),
                   .version_id = node.version_id,
                   .sha256 = node.sha256 ? std::optional<std::string>(*node.sha256) : std::nullopt,
                   .size = node.size,
                   .deleted = false});
  }));
  return nodes;
}

Result<void> Database::reset_tree() {
  return run_script("сброс дерева диска",
                    "DELETE FROM remote; DELETE FROM config WHERE key = 'cursor';");
}

Result<void> Database::reset_sync() {
  return run_script("сброс синхронизации",
                    "DELETE FROM remote; DELETE FROM entries; "
                    "DELETE FROM config WHERE key = 'cursor'; DELETE FROM backup_files; "
                    "UPDATE backup_sources SET remote_id = NULL, last_run = NULL, "
                    "last_ok = NULL, state = 'waiting', message = '';");
}

}  // namespace ostrel::store
