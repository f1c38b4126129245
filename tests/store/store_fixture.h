// A fresh database file in a temporary folder, plus a second plain connection to the
// same file to look at what the handle wrote and to break things on purpose.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/sqlite.h"
#include "support/temp_dir.h"

namespace ostrel::store {

using Rows = std::vector<std::vector<std::string>>;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = StateDatabase::open(path_);
    ASSERT_TRUE(opened) << opened.error().text;
    db_ = std::move(*opened);
    auto raw = sqlite::Connection::open(path_, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw) << raw.error().text;
    raw_.emplace(std::move(*raw));
    sqlite3_busy_timeout(raw_->get(), 5000);
  }

  // Runs a script on the second connection.
  void raw_exec(const char* sql) {
    auto result = raw_->exec(sql);
    ASSERT_TRUE(result) << sql << ": " << result.error().text;
  }

  // Every row of a query on the second connection, each value as text, NULL as "NULL".
  Rows query(const char* sql) {
    auto statement = sqlite::Statement::prepare(*raw_, sql);
    EXPECT_TRUE(statement) << sql;
    if (!statement) return {};
    Rows rows;
    while (true) {
      auto has_row = statement->step();
      EXPECT_TRUE(has_row) << sql;
      if (!has_row || !*has_row) break;
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement->get()); ++i) {
        const auto* text = sqlite3_column_text(statement->get(), i);
        row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  ostrel::testing::TempDir dir_;
  std::string path_ = (dir_ / "state.db").string();
  std::shared_ptr<StateDatabase> db_;
  std::optional<sqlite::Connection> raw_;
};

}  // namespace ostrel::store
