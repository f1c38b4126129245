/*
 * Wraps the SQLite C API. Connection owns a database handle and a cache of prepared statements
 * keyed by their SQL text; Statement steps one statement, Transaction brackets work in BEGIN and
 * COMMIT, and RowReader reads typed columns while remembering the first column with the wrong
 * stored type. Statements from kept are borrowed from the cache: destroying one only resets it and
 * clears its bindings, while close finalizes every cached statement before closing the handle, so
 * none may outlive its Connection.
 */
#include "store/sqlite.h"

#include <fmt/format.h>

namespace ostrel::store::sqlite {

Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // SQLite hands out a handle even when opening fails; it must be closed all the same.
  Connection connection(db);
  if (rc != SQLITE_OK) {
    return fail(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(db, 1);
  return connection;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    // Nulling the source's handle and emptying its cache keep its destructor from closing the
    // handle or finalizing the statements now owned here.
    db_ = std::exchange(other.db_, nullptr);
    kept_ = std::move(other.kept_);
    other.kept_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
  kept_.clear();
  sqlite3_close_v2(db_);
}

Result<Statement> Connection::kept(std::string_view sql) {
  auto found = kept_.find(std::string(sql));
  if (found == kept_.end()) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement of `sql` is prepared; scripts with several statements go through
    // exec.
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return fail(error_text());
    }
    found = kept_.emplace(std::string(sql), stmt).first;
  }
  // Borrowed: the Statement's destructor resets this cached statement instead of finalizing it.
  return Statement(db_, found->second, /*borrowed=*/true);
}

Result<void> Connection::exec(const char* script) {
  if (sqlite3_exec(db_, script, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(error_text());
  return {};
}

Result<Statement> Statement::prepare(const Connection& connection, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(connection.get(), sql.data(), static_cast<int>(sql.size()),
                                    &stmt, nullptr);
  // Wrapped before rc is checked so the destructor finalizes whatever prepare left behind.
  Statement statement(connection.get(), stmt);
  if (rc != SQLITE_OK) return fail(connection.error_text());
  return statement;
}

Statement::~Statement() {
  if (!borrowed_) {
    sqlite3_finalize(stmt_);
  } else if (stmt_ != nullptr) {
    sqlite3_reset(stmt_);
    // Without this the next user of the cached statement would inherit the previous call's ?N
    // values.
    sqlite3_clear_bindings(stmt_);
  }
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_));
}

Result<void> Statement::run() {
  while (TRY(step())) {
  }
  return {};
}

Result<Transaction> Transaction::begin(Connection& connection) {
  // DEFERRED takes no lock until the first read or write inside the transaction.
  if (auto begun = connection.exec("BEGIN DEFERRED"); !begun) return tl::unexpected(begun.error());
  return Transaction(connection);
}

Result<void> Transaction::commit() {
  // Cleared first so a later rollback() does nothing, whether COMMIT succeeds or fails.
  open_ = false;
  if (connection_.exec("COMMIT")) return {};
  // Taken before ROLLBACK, which would overwrite it.
  Error error{connection_.error_text()};
  // A COMMIT that fails can leave the transaction open; it is rolled back only while one is still
  // open, so the connection is not left inside it.
  if (connection_.in_transaction()) (void)connection_.exec("ROLLBACK");
  return tl::unexpected(std::move(error));
}

void Transaction::rollback() {
  if (!open_) return;
  open_ = false;
  // A failed statement may already have ended the transaction by itself.
  if (connection_.in_transaction()) (void)connection_.exec("ROLLBACK");
}

std::int64_t RowReader::integer(int column) {
  // No type conversion: a REAL 1.5 or TEXT "7" in this column marks the row bad and reads as 0.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) {
    mark_bad(column);
    return 0;
  }
  return sqlite3_column_int64(stmt_, column);
}

std::optional<std::int64_t> RowReader::nullable_integer(int column) {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return integer(column);
}

std::string RowReader::text(int column) { return std::string(text_view(column)); }

std::optional<std::string> RowReader::nullable_text(int column) {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

std::string_view RowReader::text_view(int column) {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
    mark_bad(column);
    return {};
  }
  // The text stays valid only until the statement steps again or is reset.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return data != nullptr ? std::string_view(data, static_cast<std::size_t>(size))
                         : std::string_view();
}

std::optional<std::string_view> RowReader::nullable_text_view(int column) {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return text_view(column);
}

void RowReader::mark_bad(int column) {
  // Only the first bad column is kept: with columns 2 and 5 wrong, error_text names column 2.
  if (!bad_column_) bad_column_ = column;
}

std::string RowReader::error_text() const {
  if (!bad_column_) return {};
  const char* name = sqlite3_column_name(stmt_, *bad_column_);
  return fmt::format("неверное значение в столбце {}", name != nullptr ? name : "?");
}

}  // namespace ostrel::store::sqlite
