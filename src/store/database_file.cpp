// Opening a file with the tables it holds, its change count and the reset that spans its groups.
#include "store/database_file.h"

#include "base/private_files.h"

namespace ostrel::store {

namespace {

constexpr char kSyncSchema[] =
    "CREATE TABLE IF NOT EXISTS config ("
    "key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS remote ("
    "id INTEGER PRIMARY KEY, parent_id INTEGER, kind TEXT NOT NULL, name TEXT NOT NULL, "
    "version_id INTEGER, sha256 TEXT, size INTEGER NOT NULL, deleted INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS entries ("
    "path TEXT PRIMARY KEY, node_id INTEGER NOT NULL, kind TEXT NOT NULL, version_id INTEGER, "
    "sha256 TEXT, size INTEGER NOT NULL, mtime INTEGER NOT NULL, "
    "missing INTEGER NOT NULL DEFAULT 0, restore INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS folder_choices ("
    "node_id INTEGER PRIMARY KEY, choice TEXT NOT NULL, local_path TEXT NOT NULL DEFAULT '', "
    "size INTEGER NOT NULL DEFAULT 0);";

// AUTOINCREMENT: the id of a removed source is never given again, so a copy still finishing for
// it cannot write onto a source added meanwhile. root_device and root_inode name the folder the
// source was when added.
#define BACKUP_SOURCES_COLUMNS                                                                 \
  "(id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "     \
  "kind TEXT NOT NULL, every_hours INTEGER NOT NULL, remote_id INTEGER, last_run INTEGER, "    \
  "last_ok INTEGER, state TEXT NOT NULL DEFAULT 'waiting', message TEXT NOT NULL DEFAULT '', " \
  "root_device INTEGER, root_inode INTEGER)"

constexpr char kBackupSchema[] =
    "CREATE TABLE IF NOT EXISTS backup_sources " BACKUP_SOURCES_COLUMNS
    ";"
    "CREATE TABLE IF NOT EXISTS backup_files ("
    "source_id INTEGER NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL, "
    "mtime INTEGER NOT NULL, sha256 TEXT NOT NULL, gone INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (source_id, path));";

// A file from before: the sources are copied into the new form with their ids, and the counter
// starts above every id still named anywhere.
constexpr char kMigrateSources[] =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE backup_sources_new " BACKUP_SOURCES_COLUMNS
    ";"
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

#undef BACKUP_SOURCES_COLUMNS

// What the client did lately, oldest row first (ids only grow: rows go from the oldest end).
constexpr char kActivitySchema[] =
    "CREATE TABLE IF NOT EXISTS activity ("
    "id INTEGER PRIMARY KEY, path TEXT NOT NULL, kind TEXT NOT NULL, direction TEXT NOT NULL, "
    "time INTEGER NOT NULL);";

// The activity goes too: its paths would lead into the old folder, or be another account's. So
// do the folder choices: their nodes may be another account's, their leftovers another folder's.
constexpr char kResetSync[] =
    "DELETE FROM remote; DELETE FROM entries; DELETE FROM config WHERE key = 'cursor'; "
    "DELETE FROM activity; DELETE FROM folder_choices; "
    "DELETE FROM config WHERE key = 'synced_once';";
constexpr char kResetBackupHistory[] =
    "DELETE FROM backup_files; UPDATE backup_sources SET remote_id = NULL, last_run = NULL, "
    "last_ok = NULL, state = 'waiting', message = '';";

// Whether `backup_sources` still has the older form, which gives a removed id again.
Result<bool> sources_need_migration(sqlite::Connection& connection) {
  auto statement = TRY(sqlite::Statement::prepare(
      connection,
      "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'backup_sources'"));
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

Result<sqlite::Connection> DatabaseFile::open_connection(const std::string& path) {
  // SQLite makes the write-ahead log and its index with the file's own mode, so the file is the
  // user's alone before SQLite first opens it. A failure here is SQLite's to report.
  if (!path.empty() && path != ":memory:" && !path.starts_with("file:")) {
    (void)make_private_file(path);
  }
  auto connection = TRY(sqlite::Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  sqlite3_busy_timeout(connection.get(), 5000);
  // With write-ahead logging, NORMAL syncs at checkpoints instead of at every commit: a power
  // cut may lose the last commits but never leaves the file damaged, and what it loses (entries
  // of the files just synced, the feed's cursor) the next pass finds again from the files and
  // the server. A sync at every commit cost more than the rest of a small file's upload.
  TRY(connection.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"));
  // Both files carry every table, whichever groups their code may touch.
  TRY(connection.exec(kSyncSchema));
  TRY(connection.exec(kBackupSchema));
  TRY(connection.exec(kActivitySchema));
  TRY(migrate(connection));
  return connection;
}

Result<void> DatabaseFile::Locked::script(std::string_view label, const char* script) {
  auto result = connection().exec(script);
  if (!result) return tl::unexpected(sqlite::labelled(label, result.error()));
  return {};
}

std::int64_t DatabaseFile::change_count() {
  std::lock_guard lock(mutex_);
  // Other connections' commits move the data version; a count that cannot be read is unlike
  // every other.
  auto version = connection_.kept("PRAGMA data_version");
  auto read = version.and_then([](sqlite::Statement& statement) { return statement.step(); });
  if (!read || !*read) return -++unknown_counts_;
  const std::int64_t others = sqlite3_column_int64(version->get(), 0);
  return connection_.total_changes() - uncounted_writes_ + others;
}

Result<void> DatabaseFile::reset_sync() {
  constexpr std::string_view kLabel = "сброс синхронизации";
  auto locked = lock();
  TRY(locked.script(kLabel, kResetSync));
  if (tables_ == Tables::sync_and_backup) TRY(locked.script(kLabel, kResetBackupHistory));
  return {};
}

}  // namespace ostrel::store
