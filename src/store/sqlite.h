// Thin RAII wrappers over the SQLite C API, used by the database handle.
//
// None of these types locks anything: the owner of a Connection serialises every use
// of it and of its statements (the connection is opened without SQLite's own mutex).
// Errors carry the database's error text alone; callers add the operation label.
#pragma once

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "base/result.h"

namespace ostrel::store::sqlite {

class Statement;

class Connection {
 public:
  // Opens `path` (a file name or a "file:" URI) with the given sqlite3_open_v2 flags
  // and switches extended result codes on.
  static Result<Connection> open(const std::string& path, int flags);

  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), kept_(std::move(other.kept_)) {
    other.kept_.clear();
  }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs every statement of `script` in turn; stops at the first failure.
  Result<void> exec(const char* script);

  // The one statement `sql` holds, prepared on its first use and kept until the connection
  // closes, which spares parsing it on every call. The Statement returned only borrows it: when
  // the Statement goes, the kept one is reset and its values unbound, so it never holds a read
  // open in between. One borrower at a time per text.
  Result<Statement> kept(std::string_view sql);

  std::string error_text() const { return sqlite3_errmsg(db_); }
  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  std::int64_t total_changes() const { return sqlite3_total_changes64(db_); }
  // Rows changed by the last statement that finished.
  std::int64_t changes() const { return sqlite3_changes64(db_); }
  sqlite3* get() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close() noexcept;
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> kept_;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// Binds one value at a 1-based position: integers as INTEGER, texts as TEXT, a flag as
// 0 or 1, an absent optional as NULL.
template <class T>
int bind_value(sqlite3_stmt* stmt, int index, const T& value) {
  if constexpr (std::same_as<T, bool>) {
    return sqlite3_bind_int(stmt, index, value ? 1 : 0);
  } else if constexpr (std::integral<T>) {
    return sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(value));
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    const std::string_view text = value;
    // A null data pointer would bind NULL instead of the empty text.
    const char* data = text.data() != nullptr ? text.data() : "";
    return sqlite3_bind_text64(stmt, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if constexpr (kIsOptional<T>) {
    return value ? bind_value(stmt, index, *value) : sqlite3_bind_null(stmt, index);
  } else {
    static_assert(!sizeof(T), "no SQL mapping for this type");
  }
}

class Statement {
 public:
  static Result<Statement> prepare(const Connection& connection, std::string_view sql);

  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), borrowed_(other.borrowed_) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Resets the statement and binds `args` as ?1, ?2, ...
  template <class... Args>
  Result<void> bind(const Args&... args) {
    sqlite3_reset(stmt_);
    [[maybe_unused]] int index = 0;
    int rc = SQLITE_OK;
    ((rc == SQLITE_OK ? (rc = bind_value(stmt_, ++index, args)) : rc), ...);
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db_));
    return {};
  }

  // Binds `args` and steps until done, for statements that return no rows.
  template <class... Args>
  Result<void> execute(const Args&... args) {
    if (auto bound = bind(args...); !bound) return bound;
    return run();
  }

  // Advances one row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done, for statements that return no rows.
  Result<void> run();

  sqlite3_stmt* get() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool borrowed = false)
      : db_(db), stmt_(stmt), borrowed_(borrowed) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool borrowed_;  // a kept statement of the connection: reset, not finalised
};

// An explicit transaction that is rolled back unless committed, so that no failure
// leaves the connection inside it.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection);

  Transaction(Transaction&& other) noexcept
      : connection_(other.connection_), open_(std::exchange(other.open_, false)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() { rollback(); }

  // On failure, rolls back when the connection is still inside the transaction and
  // reports the commit's own error text.
  Result<void> commit();

 private:
  explicit Transaction(Connection& connection) : connection_(connection), open_(true) {}
  void rollback();
  Connection& connection_;
  bool open_;
};

// Reads the columns of the current row with strict types; any column of another type
// marks the row bad (a flag is any INTEGER, non-zero meaning set).
class RowReader {
 public:
  explicit RowReader(const Statement& statement) : stmt_(statement.get()) {}

  std::int64_t integer(int column);
  std::optional<std::int64_t> nullable_integer(int column);
  std::string text(int column);
  std::optional<std::string> nullable_text(int column);
  // The text in the statement's own memory, valid until the statement steps on or resets.
  std::string_view text_view(int column);
  std::optional<std::string_view> nullable_text_view(int column);
  bool flag(int column) { return integer(column) != 0; }

  bool ok() const { return !bad_column_; }
  // Error text naming the first column that could not be read.
  std::string error_text() const;

 private:
  void mark_bad(int column);
  sqlite3_stmt* stmt_;
  std::optional<int> bad_column_;
};

// Prefixes an error with an operation label: "label: text".
inline Error labelled(std::string_view label, const Error& error) {
  return Error{std::string(label) + ": " + error.text};
}

}  // namespace ostrel::store::sqlite
