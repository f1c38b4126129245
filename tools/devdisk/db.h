// A thin RAII layer over one SQLite connection. Not thread-safe by itself: the
// disk state serialises every use behind its mutex.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"

namespace ostrel::devdisk {

// Marks a string bound as a BLOB rather than TEXT. Bound without a copy: the bytes must outlive
// the Statement (files can be hundreds of megabytes).
struct Blob {
  std::string_view bytes;
};

class Statement {
 public:
  // Owns `stmt`; with `lent`, borrows it from the Db's kept statements and gives it back reset.
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* lent = nullptr)
      : db_(db), stmt_(stmt), lent_(lent) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_), lent_(other.lent_) {
    other.stmt_ = nullptr;
    other.lent_ = nullptr;
  }

  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  Statement& bind(const Args&... args) {
    int index = 0;
    (bind_one(++index, args), ...);
    return *this;
  }
  // True while a row is available; false when done.
  Result<bool> step();
  // Runs to completion, ignoring rows.
  Result<void> run();

  std::int64_t int64(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::optional<std::int64_t> opt_int64(int column) const;
  std::string text(int column) const;
  std::optional<std::string> opt_text(int column) const;

 private:
  void bind_one(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void bind_one(int index, int value) { sqlite3_bind_int64(stmt_, index, value); }
  void bind_one(int index, bool value) { sqlite3_bind_int64(stmt_, index, value ? 1 : 0); }
  void bind_one(int index, std::size_t value) {
    sqlite3_bind_int64(stmt_, index, static_cast<std::int64_t>(value));
  }
  void bind_one(int index, std::string_view value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  void bind_one(int index, const std::string& value) { bind_one(index, std::string_view(value)); }
  void bind_one(int index, const char* value) { bind_one(index, std::string_view(value)); }
  void bind_one(int index, Blob value) {
    sqlite3_bind_blob64(stmt_, index, value.bytes.data(), value.bytes.size(), SQLITE_STATIC);
  }
  void bind_one(int index, std::nullopt_t) { sqlite3_bind_null(stmt_, index); }
  template <class T>
  void bind_one(int index, const std::optional<T>& value) {
    if (value) {
      bind_one(index, *value);
    } else {
      sqlite3_bind_null(stmt_, index);
    }
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool* lent_;
};

class Db {
 public:
  // An empty path opens a private in-memory database.
  static Result<Db> open(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  Db(Db&& other) noexcept : db_(other.db_), kept_(std::move(other.kept_)) {
    other.db_ = nullptr;
    other.kept_.clear();
  }

  Result<void> exec(const std::string& sql);
  // The statement for `sql`, prepared once and kept: parsing dominated small requests. While it
  // is lent out (a statement still stepping), the same text gets a statement of its own.
  Result<Statement> prepare(std::string_view sql);
  std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
  std::int64_t changes() const { return sqlite3_changes64(db_); }

 private:
  struct Kept {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;
  };
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::unordered_map<std::string, Kept> kept_;  // nodes stay put: Statements point into them
};

// Rolls back unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Db& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Result<void> commit();

 private:
  explicit Transaction(Db& db) : db_(&db) {}
  Db* db_;
};

}  // namespace ostrel::devdisk
