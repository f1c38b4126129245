// One database file: its SQLite connection behind one mutex, the table groups its code touches, and
// the count of what was written to it. The table groups (settings.h, tree_tables.h,
// backup_tables.h) work through it.
//
// Every use holds the mutex for exactly one statement, one transaction or one script, so the
// file is safe for concurrent use from any number of threads.
//
// Failures: a labelled operation reports Error{"<label>: <database error text>"}.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/sqlite.h"

namespace ostrel::store {

// The table groups the code of a file may touch besides the settings, the disk tree and the
// entries. Every file holds all seven tables whatever its groups.
enum class Tables { sync, sync_and_backup };

class DatabaseFile {
 public:
  // Opens `path` (a file name or a "file:" URI) read-write, creating it when missing, switches to
  // write-ahead logging, creates the seven tables unless they exist and brings the backup sources
  // of an older file to the current form. Existing data is left as it is. A file named by its
  // path is made 0600 first (or loses the group's and others' permissions), so the write-ahead
  // log and its index are the user's alone too. Fails with the database's error text.
  static Result<sqlite::Connection> open_connection(const std::string& path);

  DatabaseFile(sqlite::Connection connection, Tables tables)
      : connection_(std::move(connection)), tables_(tables) {}
  DatabaseFile(const DatabaseFile&) = delete;
  DatabaseFile& operator=(const DatabaseFile&) = delete;

  // The connection while the mutex is held.
  class Locked {
   public:
    explicit Locked(DatabaseFile& file) : lock_(file.mutex_), file_(file) {}

    sqlite::Connection& connection() { return file_.connection_; }

    // Runs one statement that returns no rows; failures carry `label`.
    template <class... Args>
    Result<void> run(std::string_view label, std::string_view sql, const Args&... args) {
      auto result = [&]() -> Result<void> {
        auto statement = TRY(connection().kept(sql));
        return statement.execute(args...);
      }();
      if (!result) return tl::unexpected(sqlite::labelled(label, result.error()));
      return {};
    }
    // Runs every statement of `script`; failures carry `label`.
    Result<void> script(std::string_view label, const char* script);
    // BEGIN DEFERRED, `body`, COMMIT. Any failure rolls back, so the connection is never left
    // inside the transaction.
    template <class Body>
    Result<void> transaction(std::string_view commit_label, Body&& body) {
      auto transaction = sqlite::Transaction::begin(connection());
      if (!transaction) return tl::unexpected(sqlite::labelled("транзакция", transaction.error()));
      if (auto done = body(); !done) return done;
      if (auto committed = transaction->commit(); !committed) {
        return tl::unexpected(sqlite::labelled(commit_label, committed.error()));
      }
      return {};
    }
    // Leaves the rows the last statement changed out of change_count.
    void uncount_last_changes() { file_.uncounted_writes_ += connection().changes(); }

   private:
    std::lock_guard<std::mutex> lock_;
    DatabaseFile& file_;
  };

  Locked lock() { return Locked(*this); }

  // One statement under the lock; failures carry `label`.
  template <class... Args>
  Result<void> run(std::string_view label, std::string_view sql, const Args&... args) {
    return lock().run(label, sql, args...);
  }

  Tables tables() const { return tables_; }

  // Moves whenever anything but the feed's cursor may have been written: rows inserted, updated
  // or deleted through this connection (the `cursor` setting apart, which moves on every feed
  // of a busy server) and commits of any other connection to the file. An unchanged count
  // means the tables read in between still hold what was read.
  std::int64_t change_count();

  // Forgets the tree, the entries, the cursor, the activity and, when the file has them, the
  // backup history; keeps the other settings and the sources with their paths, names, kinds and
  // schedules. The statements run one after another, without a transaction. Label "сброс
  // синхронизации".
  Result<void> reset_sync();

 private:
  std::mutex mutex_;
  sqlite::Connection connection_;  // GUARDED_BY(mutex_)
  const Tables tables_;
  // Rows written that change_count leaves out.
  std::int64_t uncounted_writes_ = 0;  // GUARDED_BY(mutex_)
  // Counts change_count calls that could not ask SQLite, each of which must look like a change.
  std::int64_t unknown_counts_ = 0;  // GUARDED_BY(mutex_)
};

}  // namespace ostrel::store
