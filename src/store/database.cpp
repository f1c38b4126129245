// Opening a file, the settings, the remote tree and the whole-file reset.
#include "store/database.h"

#include <charconv>

namespace ostrel::store {

namespace {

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
    "CREATE TABLE IF NOT EXISTS backup_sources ("
    "id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL, kind TEXT NOT NULL, "
    "every_hours INTEGER NOT NULL, remote_id INTEGER, last_run INTEGER, last_ok INTEGER, "
    "state TEXT NOT NULL DEFAULT 'waiting', message TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS backup_files ("
    "source_id INTEGER NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL, "
    "mtime INTEGER NOT NULL, sha256 TEXT NOT NULL, gone INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (source_id, path));";

constexpr char kUpsertNode[] =
    "INSERT INTO remote (id, parent_id, kind, name, version_id, sha256, size, deleted) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(id) DO UPDATE SET parent_id = ?2, "
    "kind = ?3, name = ?4, version_id = ?5, sha256 = ?6, size = ?7, deleted = ?8";

constexpr char kUpsertCursor[] =
    "INSERT INTO config (key, value) VALUES ('cursor', ?1) "
    "ON CONFLICT(key) DO UPDATE SET value = ?1";

}  // namespace

Result<std::shared_ptr<Database>> Database::open(const std::string& path) {
  auto connection = TRY(sqlite::Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  sqlite3_busy_timeout(connection.get(), 5000);
  auto prepared = connection.exec("PRAGMA journal_mode = WAL;").and_then([&] {
    return connection.exec(kSchema);
  });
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
    auto statement =
        TRY(sqlite::Statement::prepare(connection_, "SELECT value FROM config WHERE key = ?1"));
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
  return connection_.total_changes();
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
        auto statement = TRY(sqlite::Statement::prepare(connection_, kUpsertNode));
        for (const RemoteNode& node : nodes) {
          auto done = statement.execute(node.id, node.parent_id, node.kind, node.name,
                                        node.version_id, node.sha256, node.size, node.deleted);
          if (!done) return done;
        }
        return {};
      }();
      if (!written) return tl::unexpected(sqlite::labelled("запись дерева диска", written.error()));
    }
    return run_locked("запись курсора", kUpsertCursor, std::to_string(cursor));
  });
}

Result<std::vector<RemoteNode>> Database::load_remote_tree() {
  std::lock_guard lock(mutex_);
  std::vector<RemoteNode> nodes;
  {
    // All rows, deleted ones too: SQLite counts a whole table without reading it.
    auto count = TRY(sqlite::Statement::prepare(connection_, "SELECT count(*) FROM remote"));
    if (TRY(count.step())) nodes.reserve(static_cast<std::size_t>(sqlite::RowReader(count).integer(0)));
  }
  auto statement = TRY(sqlite::Statement::prepare(
      connection_,
      "SELECT id, parent_id, kind, name, version_id, sha256, size FROM remote WHERE deleted = 0"));
  while (TRY(statement.step())) {
    sqlite::RowReader row(statement);
    RemoteNode node{.id = row.integer(0),
                    .parent_id = row.nullable_integer(1),
                    .kind = row.text(2),
                    .name = row.text(3),
                    .version_id = row.nullable_integer(4),
                    .sha256 = row.nullable_text(5),
                    .size = row.integer(6),
                    .deleted = false};
    if (!row.ok()) return fail(row.error_text());
    nodes.push_back(std::move(node));
  }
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
