// Backup sources and the file lists of their copies.
#include "store/backup_tables.h"

namespace ostrel::store {

namespace {

// read_source reads these columns by position (kind at 3, state at 8), so an order change here
// needs one there. The trailing space lets WHERE or ORDER BY follow directly.
#define SOURCE_COLUMNS                                                                       \
  "SELECT id, path, name, kind, every_hours, remote_id, last_run, last_ok, state, message, " \
  "root_device, root_inode FROM backup_sources "

// The source on the statement's current row; absent when a column cannot be read.
std::optional<BackupSource> read_source(const sqlite::Statement& statement) {
  sqlite::RowReader row(statement);
  // Kind and state are parsed before the struct is built and are checked together with row.ok()
  // below.
  const std::optional<SourceKind> kind = source_kind_from(row.text_view(3));
  const std::optional<SourceState> state = source_state_from(row.text_view(8));
  BackupSource source{.id = row.integer(0),
                      .path = row.text(1),
                      .name = row.text(2),
                      .every_hours = row.integer(4),
                      .remote_id = row.nullable_integer(5),
                      .last_run = row.nullable_integer(6),
                      .last_ok = row.nullable_integer(7),
                      .message = row.text(9),
                      .root_device = row.nullable_integer(10),
                      .root_inode = row.nullable_integer(11)};
  // A kind or state this program never writes makes the row as unreadable as a bad column.
  if (!row.ok() || !kind || !state) return std::nullopt;
  source.kind = *kind;
  source.state = *state;
  return source;
}

// Per source: files not gone, their summed size (0 rather than NULL when there are none), and
// files gone. Callers put SELECT and any leading columns before it and WHERE or GROUP BY after it.
#define TOTALS_COLUMNS                                                                 \
  "COUNT(*) FILTER (WHERE gone = 0), COALESCE(SUM(size) FILTER (WHERE gone = 0), 0), " \
  "COUNT(*) FILTER (WHERE gone = 1) FROM backup_files "

// The totals in the columns from `first` on; absent when a column cannot be read.
std::optional<FileTotals> read_totals(const sqlite::Statement& statement, int first) {
  sqlite::RowReader row(statement);
  // `first` lets all_totals put source_id in column 0 and the totals from column 1.
  FileTotals totals{
      .files = row.integer(first), .bytes = row.integer(first + 1), .gone = row.integer(first + 2)};
  if (!row.ok()) return std::nullopt;
  return totals;
}

}  // namespace

Result<std::vector<BackupSource>> BackupTables::list_sources() {
  auto locked = file_.lock();
  auto statement = TRY(locked.connection().kept(SOURCE_COLUMNS "ORDER BY id"));
  std::vector<BackupSource> sources;
  while (TRY(statement.step())) {
    // An unreadable row is skipped, but a failed step ends the call with its error.
    if (auto source = read_source(statement)) sources.push_back(std::move(*source));
  }
  return sources;
}

Result<std::optional<BackupSource>> BackupTables::find_source(std::int64_t id) {
  auto locked = file_.lock();
  auto statement = TRY(locked.connection().kept(SOURCE_COLUMNS "WHERE id = ?1"));
  TRY(statement.bind(id));
  // No row means no such id; a row read_source rejects also gives nullopt, so callers cannot tell
  // the two apart.
  if (!TRY(statement.step())) return std::nullopt;
  return read_source(statement);
}

Result<std::int64_t> BackupTables::add_source(std::string_view path, std::string_view name,
                                              SourceKind kind, std::int64_t every_hours) {
  auto locked = file_.lock();
  auto added = locked.run("добавление папки в копию",
                          "INSERT INTO backup_sources (path, name, kind, every_hours) "
                          "VALUES (?1, ?2, ?3, ?4)",
                          path, name, to_text(kind), every_hours);
  // The insert and last_insert_rowid run under the same lock, so no other write on this connection
  // can come between them and change the rowid.
  if (!added) return tl::unexpected(added.error());
  return locked.connection().last_insert_rowid();
}

Result<void> BackupTables::remove_source(std::int64_t id) {
  auto locked = file_.lock();
  // Files go first, under one lock but not one transaction: if the second delete fails, the source
  // remains with an empty file list.
  auto files_removed = locked.run("удаление списка файлов копии",
                                  "DELETE FROM backup_files WHERE source_id = ?1", id);
  if (!files_removed) return files_removed;
  return locked.run("удаление папки из копии", "DELETE FROM backup_sources WHERE id = ?1", id);
}

// An unknown id matches no row, which SQLite does not treat as an error.
Result<void> BackupTables::set_schedule(std::int64_t id, std::int64_t every_hours) {
  return file_.run("расписание копии", "UPDATE backup_sources SET every_hours = ?2 WHERE id = ?1",
                   id, every_hours);
}

Result<void> BackupTables::set_remote_folder(std::int64_t id, std::int64_t remote_id) {
  return file_.run("папка копии", "UPDATE backup_sources SET remote_id = ?2 WHERE id = ?1", id,
                   remote_id);
}

Result<void> BackupTables::set_source_root(std::int64_t id, std::int64_t device,
                                           std::int64_t inode) {
  return file_.run("папка копии",
                   "UPDATE backup_sources SET root_device = ?2, root_inode = ?3 WHERE id = ?1", id,
                   device, inode);
}

Result<std::vector<std::int64_t>> BackupTables::recover_interrupted_runs() {
  auto locked = file_.lock();
  std::vector<std::int64_t> ids;
  // Reading the running ids and resetting them in one transaction makes the returned list match
  // exactly the rows changed.
  TRY(locked.transaction("восстановление копий", [&]() -> Result<void> {
    {
      auto statement =
          TRY(locked.connection().kept("SELECT id FROM backup_sources WHERE state = 'running'"));
      while (TRY(statement.step())) ids.push_back(sqlite3_column_int64(statement.get(), 0));
    }
    // last_run keeps the start time of the interrupted run.
    return locked.run("восстановление копий",
                      "UPDATE backup_sources SET state = 'waiting', message = '' "
                      "WHERE state = 'running'");
  }));
  return ids;
}

Result<void> BackupTables::start_run(std::int64_t id, std::int64_t now) {
  // last_ok is left untouched, so it keeps the previous success time during the run.
  return file_.run(
      "начало копии",
      "UPDATE backup_sources SET last_run = ?2, state = 'running', message = '' WHERE id = ?1", id,
      now);
}

Result<void> BackupTables::finish_run(std::int64_t id, std::optional<std::int64_t> end_time,
                                      SourceState state, std::string_view message) {
  // COALESCE keeps the stored last_ok when ?2 is NULL, which is how an absent end_time arrives; a
  // given end_time replaces it.
  return file_.run("итог копии",
                   "UPDATE backup_sources SET last_ok = COALESCE(?2, last_ok), state = ?3, "
                   "message = ?4 WHERE id = ?1",
                   id, end_time, to_text(state), message);
}

Result<BackupFileMap> BackupTables::load_files(std::int64_t source_id) {
  auto locked = file_.lock();
  auto statement = TRY(locked.connection().kept(
      "SELECT path, size, mtime, sha256, gone FROM backup_files WHERE source_id = ?1"));
  if (auto bound = statement.bind(source_id); !bound) return tl::unexpected(bound.error());
  BackupFileMap files;
  while (TRY(statement.step())) {
    sqlite::RowReader row(statement);
    std::string path = row.text(0);
    BackupFile file{.size = row.integer(1),
                    .mtime = row.integer(2),
                    .sha256 = row.text(3),
                    .gone = row.flag(4)};
    // Keyed by path. The (source_id, path) key gives one row per path, and unreadable rows are
    // dropped.
    if (row.ok()) files.insert_or_assign(std::move(path), std::move(file));
  }
  return files;
}

Result<void> BackupTables::put_file(std::int64_t source_id, std::string_view path,
                                    const BackupFile& file) {
  // Upserts on the (source_id, path) key, so a file marked gone and put again with gone false has
  // gone set back to 0.
  return file_.run("запись файла копии",
                   "INSERT INTO backup_files (source_id, path, size, mtime, sha256, gone) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(source_id, path) DO UPDATE "
                   "SET size = ?3, mtime = ?4, sha256 = ?5, gone = ?6",
                   source_id, path, file.size, file.mtime, file.sha256, file.gone);
}

Result<void> BackupTables::mark_gone(std::int64_t source_id, std::span<const std::string> paths) {
  auto locked = file_.lock();
  return locked.transaction("сохранение отметок", [&]() -> Result<void> {
    // An empty span still opens and commits a transaction and returns success.
    if (paths.empty()) return {};
    // Collects the first failure of prepare or execute, so one label is added to it; that error
    // fails the whole transaction, so every path is marked or none is.
    auto marked = [&]() -> Result<void> {
      auto statement = TRY(locked.connection().kept(
          "UPDATE backup_files SET gone = 1 WHERE source_id = ?1 AND path = ?2"));
      for (const std::string& path : paths) {
        if (auto done = statement.execute(source_id, path); !done) return done;
      }
      return {};
    }();
    if (!marked) return tl::unexpected(sqlite::labelled("отметка удалённого", marked.error()));
    return {};
  });
}

FileTotals BackupTables::file_totals(std::int64_t source_id) {
  auto locked = file_.lock();
  auto statement = locked.connection().kept("SELECT " TOTALS_COLUMNS "WHERE source_id = ?1");
  // Any failure in prepare, bind, step or reading gives zero totals instead of an error.
  if (!statement || !statement->bind(source_id)) return {};
  auto has_row = statement->step();
  // Without GROUP BY the aggregates give one row even for a source with no files, which reads as
  // (0, 0, 0).
  if (!has_row || !*has_row) return {};
  return read_totals(*statement, 0).value_or(FileTotals{});
}

std::map<std::int64_t, FileTotals> BackupTables::all_totals() {
  auto locked = file_.lock();
  // GROUP BY yields rows only for sources that have backup_files rows, so a source with none gets
  // no entry.
  auto statement =
      locked.connection().kept("SELECT source_id, " TOTALS_COLUMNS "GROUP BY source_id");
  if (!statement) return {};
  std::map<std::int64_t, FileTotals> all;
  while (true) {
    auto has_row = statement->step();
    // Any step or read failure discards what was read so far and returns an empty map, never a
    // partial one.
    if (!has_row) return {};
    if (!*has_row) return all;
    const auto totals = read_totals(*statement, 1);
    if (!totals) return {};
    // GROUP BY gives each source_id once, so emplace never meets a duplicate key.
    all.emplace(sqlite3_column_int64(statement->get(), 0), *totals);
  }
}

#undef SOURCE_COLUMNS
#undef TOTALS_COLUMNS

}  // namespace ostrel::store
