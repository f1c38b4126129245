// One database file (state.db or company.db) and every operation on it.
//
// A Database is one SQLite connection behind a mutex. It is safe for concurrent use
// from any number of threads without external synchronisation: each operation holds
// the mutex for exactly one statement, one transaction or one script. Statements are
// prepared once and kept with the connection. Share it through the std::shared_ptr that
// open() returns.
//
// Failures: a labelled operation reports Error{"<label>: <database error text>"}; an
// unlabelled load reports the database's error text alone. The exceptions are stated
// at each operation (get_setting, file_totals).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/rows.h"
#include "store/settings_keys.h"
#include "store/sqlite.h"

namespace ostrel::store {

class Database {
 public:
  // Opens `path` (a file name or a "file:" URI) read-write, creating it when missing,
  // switches to write-ahead logging and creates the five tables unless they exist, and
  // brings the backup sources of an older file to the current form.
  // Existing data is left as it is. Fails with the database's error text.
  static Result<std::shared_ptr<Database>> open(const std::string& path);

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // --- Settings (table `config`) ---

  // The value, or absent when there is no row. A query that fails is an error (label "чтение
  // настройки"), never "absent": callers act on absence (a reset, a new default).
  Result<std::optional<std::string>> get_setting(std::string_view key);
  // Inserts or replaces. Label "запись настройки".
  Result<void> set_setting(std::string_view key, std::string_view value);
  // Removes the `folder` key. Label "удаление настройки".
  Result<void> delete_folder_setting();
  // The `cursor` setting as a signed integer; 0 when absent or not a decimal integer; the
  // error of a read that fails.
  Result<std::int64_t> read_cursor();

  // --- Trees (table `remote`) ---

  // In one transaction: inserts or replaces every node by id, in order (a later copy
  // of an id wins), then stores `cursor`. All or nothing. Labels "транзакция",
  // "запись дерева диска", "запись курсора", "сохранение изменений".
  Result<void> write_tree(std::span<const RemoteNode> nodes, std::int64_t cursor);
  // Every node that is not deleted (`deleted` is false in all of them), by ascending id.
  Result<std::vector<RemoteNode>> load_remote_tree();
  // The same nodes handed to `visit` one at a time without copying them (each view lasts for
  // its call only); `visit` must not use this Database. Fails when a row cannot be read, after
  // the rows before it were visited.
  Result<void> read_remote_tree(const std::function<void(const RemoteNodeView&)>& visit);
  // The number of rows in `remote`, deleted ones too: room to reserve before reading the tree.
  Result<std::int64_t> remote_row_count();
  // Empties the mirror and removes the cursor. Label "сброс дерева диска".
  Result<void> reset_tree();

  // --- Entries (table `entries`) ---

  // Every entry. Fails when a row cannot be read.
  Result<EntryMap> load_entries();
  // Every entry, in no particular order, handed to `visit` as read_remote_tree does.
  Result<void> read_entries(const std::function<void(const EntryView&)>& visit);
  // The number of entries.
  Result<std::int64_t> entry_count();
  // The entries marked missing. Fails when a row cannot be read.
  Result<EntryMap> load_missing_entries();
  // Inserts or replaces. Label "запись состояния файла".
  Result<void> put_entry(std::string_view path, const Entry& entry);
  // Removes one row, not the rows below it. Label "удаление состояния".
  Result<void> delete_entry(std::string_view path);
  // Renames one row. Label "перенос записи".
  Result<void> move_entry(std::string_view old_path, std::string_view new_path);
  // Re-roots every row below `old_path` under `new_path` (not the row of `old_path`
  // itself). Label "перенос вложенных записей".
  Result<void> move_entry_children(std::string_view old_path, std::string_view new_path);
  // Sets both flags on `path` and everything below it. Label "отметка записи".
  Result<void> mark_entries(std::string_view path, bool missing, bool restore);

  // --- Backup sources (table `backup_sources`) ---

  // All sources by ascending id; rows that cannot be read are left out.
  Result<std::vector<BackupSource>> list_sources();
  // A new source in state "waiting"; returns its id. Label "добавление папки в копию".
  Result<std::int64_t> add_source(std::string_view path, std::string_view name,
                                  std::string_view kind, std::int64_t every_hours);
  // Forgets the source and its file list. Labels "удаление списка файлов копии",
  // "удаление папки из копии".
  Result<void> remove_source(std::int64_t id);
  // Label "расписание копии".
  Result<void> set_schedule(std::int64_t id, std::int64_t every_hours);
  // Label "папка копии".
  Result<void> set_remote_folder(std::int64_t id, std::int64_t remote_id);
  // Remembers which folder the source is (device and inode of its root). Label "папка копии".
  Result<void> set_source_root(std::int64_t id, std::int64_t device, std::int64_t inode);
  // Sources left "running" by a program that ended during their copy go back to "waiting";
  // their ids. Label "восстановление копий".
  Result<std::vector<std::int64_t>> recover_interrupted_runs();
  // Stores the start time, state "running" and an empty message. Label "начало копии".
  Result<void> start_run(std::int64_t id, std::int64_t now);
  // Stores state and message, and `last_ok` when `end_time` is given (an absent one
  // keeps the stored value). Label "итог копии".
  Result<void> finish_run(std::int64_t id, std::optional<std::int64_t> end_time,
                          std::string_view state, std::string_view message);

  // --- Backup files (table `backup_files`) ---

  // The source's file list; rows that cannot be read are left out.
  Result<BackupFileMap> load_files(std::int64_t source_id);
  // Inserts or replaces. Label "запись файла копии".
  Result<void> put_file(std::int64_t source_id, std::string_view path, const BackupFile& file);
  // In one transaction marks each path gone. All or nothing. Labels "транзакция",
  // "отметка удалённого", "сохранение отметок".
  Result<void> mark_gone(std::int64_t source_id, std::span<const std::string> paths);
  // Files present, their bytes, files gone; (0, 0, 0) also when the query fails.
  FileTotals file_totals(std::int64_t source_id);

  // --- Whole file ---

  // Moves whenever anything but the feed's cursor may have been written: rows inserted, updated
  // or deleted through this connection (the `cursor` setting apart, which moves on every feed
  // of a busy server) and commits of any other connection to the file. An unchanged count
  // means the tables read in between still hold what was read.
  std::int64_t change_count();

  // Forgets the tree, the entries, the cursor and the backup history; keeps the other
  // settings and the sources with their paths, names, kinds and schedules. The
  // statements run one after another, without a transaction. Label
  // "сброс синхронизации".
  Result<void> reset_sync();

 private:
  struct PrivateTag {};

 public:
  Database(PrivateTag, sqlite::Connection connection) : connection_(std::move(connection)) {}

 private:
  // Runs one statement that returns no rows under the lock; failures carry `label`.
  template <class... Args>
  Result<void> run_labelled(std::string_view label, std::string_view sql, const Args&... args) {
    std::lock_guard lock(mutex_);
    return run_locked(label, sql, args...);
  }
  // The same with the lock already held.
  template <class... Args>
  Result<void> run_locked(std::string_view label, std::string_view sql, const Args&... args) {
    auto result = run_statement(sql, args...);
    if (!result) return tl::unexpected(sqlite::labelled(label, result.error()));
    return {};
  }
  template <class... Args>
  Result<void> run_statement(std::string_view sql, const Args&... args) {
    auto statement = TRY(connection_.kept(sql));
    return statement.execute(args...);
  }
  // With the lock held: BEGIN DEFERRED, `body`, COMMIT. Any failure rolls back, so
  // the connection is never left inside the transaction.
  template <class Body>
  Result<void> transaction_locked(std::string_view commit_label, Body&& body) {
    auto transaction = sqlite::Transaction::begin(connection_);
    if (!transaction) return tl::unexpected(sqlite::labelled("транзакция", transaction.error()));
    if (auto done = body(); !done) return done;
    if (auto committed = transaction->commit(); !committed) {
      return tl::unexpected(sqlite::labelled(commit_label, committed.error()));
    }
    return {};
  }
  Result<void> run_script(std::string_view label, const char* script);
  Result<void> read_entries_where(std::string_view condition,
                                  const std::function<void(const EntryView&)>& visit);
  Result<EntryMap> load_entries_where(std::string_view condition);

  std::mutex mutex_;
  sqlite::Connection connection_;  // GUARDED_BY(mutex_)
  // Rows written to the `cursor` setting through write_tree.
  std::int64_t cursor_writes_ = 0;  // GUARDED_BY(mutex_)
  // Counts change_count calls that could not ask SQLite, each of which must look like a change.
  std::int64_t unknown_counts_ = 0;  // GUARDED_BY(mutex_)
};

}  // namespace ostrel::store
