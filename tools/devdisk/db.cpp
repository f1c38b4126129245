/*
 * Wraps one SQLite connection. Db opens the connection and keeps prepared statements by their SQL
 * text; Statement binds, steps and reads columns; Transaction brackets BEGIN IMMEDIATE with a
 * commit or a rollback. A Statement either owns its sqlite3_stmt or borrows a kept one through the
 * entry's lent flag, which it clears when destroyed, so the next prepare of that text can reuse
 * it. Failures become Result errors that carry SQLite's message.
 */
#include "devdisk/db.h"

#include <fmt/format.h>

namespace ostrel::devdisk {

// A borrowed statement is reset and its bindings cleared instead of finalized, so the next
// borrower starts clean. Clearing the flag last hands it back to the Db. An owned or moved-from
// statement is finalized, and finalizing null is a no-op in SQLite.
Statement::~Statement() {
  if (lent_ == nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  *lent_ = false;
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(fmt::format("Ошибка хранилища: {}", sqlite3_errmsg(db_)));
}

// TRY returns on the first failing step and leaves the statement mid-run until the destructor
// resets or finalizes it.
Result<void> Statement::run() {
  while (TRY(step())) {
  }
  return {};
}

std::optional<std::int64_t> Statement::opt_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

// Reads through the blob accessor, so TEXT and BLOB columns both come back byte for byte, embedded
// NULs included. A NULL or zero-length value gives a null pointer and so an empty string.
std::string Statement::text(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

Result<Db> Db::open(const std::string& path) {
  sqlite3* raw = nullptr;
  std::string name = path.empty() ? ":memory:" : path;
  int rc =
      sqlite3_open_v2(name.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle is wrapped before rc is checked, so the destructor also closes a handle that SQLite
  // returns from a failed open.
  Db db(raw);
  if (rc != SQLITE_OK) {
    return fail(
        fmt::format("Не удалось открыть {}: {}", name, raw ? sqlite3_errmsg(raw) : "нет памяти"));
  }
  TRY(db.exec("PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;"));
  // WAL and relaxed syncing apply only to a file, so an in-memory database skips them.
  if (!path.empty()) TRY(db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"));
  return db;
}

// Kept statements must be finalized before sqlite3_close, or the close fails on a busy connection.
Db::~Db() {
  for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.stmt);
  sqlite3_close(db_);
}

Result<void> Db::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return fail(fmt::format("Ошибка хранилища: {}", text));
  }
  return {};
}

// try_emplace adds an empty Kept the first time a text is seen. Example: a loop still stepping
// over the rows of one query that prepares the same text again finds lent set and gets a one-off
// statement, which is finalized when it dies.
Result<Statement> Db::prepare(std::string_view sql) {
  const auto kept = kept_.try_emplace(std::string(sql)).first;
  if (!kept->second.lent) {
    if (kept->second.stmt == nullptr &&
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &kept->second.stmt, nullptr) != SQLITE_OK) {
      // The empty entry is removed so that a later call retries the prepare instead of finding a
      // null statement.
      kept_.erase(kept);
      return fail(fmt::format("Ошибка хранилища: {}", sqlite3_errmsg(db_)));
    }
    kept->second.lent = true;
    return Statement(db_, kept->second.stmt, &kept->second.lent);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(fmt::format("Ошибка хранилища: {}", sqlite3_errmsg(db_)));
  }
  return Statement(db_, stmt);
}

// BEGIN IMMEDIATE takes the write lock at once, so a conflict shows up here (after busy_timeout)
// and not at the first write.
Result<Transaction> Transaction::begin(Db& db) {
  TRY(db.exec("BEGIN IMMEDIATE"));
  return Transaction(db);
}

Transaction::~Transaction() {
  if (db_) (void)db_->exec("ROLLBACK");
}

// db_ is cleared first so the destructor cannot roll back again. If COMMIT fails, ROLLBACK ends
// the still-open transaction, and COMMIT's error is returned.
Result<void> Transaction::commit() {
  Db* db = db_;
  db_ = nullptr;
  auto done = db->exec("COMMIT");
  if (!done) (void)db->exec("ROLLBACK");
  return done;
}

}  // namespace ostrel::devdisk
