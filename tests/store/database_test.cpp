// Opening a file, its schema, the settings, failure reports and concurrent use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "store_fixture.h"

namespace ostrel::store {
namespace {

// Tests the database layer as a whole: the schema a new file gets, that opening an existing or
// partial file adds what is missing without changing data, settings and cursor reads, error texts
// from failed opens and failed operations, and use from several threads at once. Most tests use
// StoreTest's db_ and path_ and look at the file with raw SQL through query. Others make their own
// files with StateDatabase::open or Database::open, or use a raw sqlite::Connection to build or
// break a file underneath the store. Write failures are checked against their full error text, the
// operation's label followed by SQLite's message, and read failures against SQLite's message
// alone.
TEST_F(StoreTest, FreshFileHasExactlyTheSevenTablesEmptyAndLogsAhead) {
  // cid, name, type, notnull, dflt_value, pk
  const std::vector<std::pair<const char*, Rows>> expected = {
      {"config",
       {{"0", "key", "TEXT", "0", "NULL", "1"}, {"1", "value", "TEXT", "1", "NULL", "0"}}},
      {"remote",
       {{"0", "id", "INTEGER", "0", "NULL", "1"},
        {"1", "parent_id", "INTEGER", "0", "NULL", "0"},
        {"2", "kind", "TEXT", "1", "NULL", "0"},
        {"3", "name", "TEXT", "1", "NULL", "0"},
        {"4", "version_id", "INTEGER", "0", "NULL", "0"},
        {"5", "sha256", "TEXT", "0", "NULL", "0"},
        {"6", "size", "INTEGER", "1", "NULL", "0"},
        {"7", "deleted", "INTEGER", "1", "NULL", "0"}}},
      {"entries",
       {{"0", "path", "TEXT", "0", "NULL", "1"},
        {"1", "node_id", "INTEGER", "1", "NULL", "0"},
        {"2", "kind", "TEXT", "1", "NULL", "0"},
        {"3", "version_id", "INTEGER", "0", "NULL", "0"},
        {"4", "sha256", "TEXT", "0", "NULL", "0"},
        {"5", "size", "INTEGER", "1", "NULL", "0"},
        {"6", "mtime", "INTEGER", "1", "NULL", "0"},
        {"7", "missing", "INTEGER", "1", "0", "0"},
        {"8", "restore", "INTEGER", "1", "0", "0"}}},
      {"backup_sources",
       {{"0", "id", "INTEGER", "0", "NULL", "1"},
        {"1", "path", "TEXT", "1", "NULL", "0"},
        {"2", "name", "TEXT", "1", "NULL", "0"},
        {"3", "kind", "TEXT", "1", "NULL", "0"},
        {"4", "every_hours", "INTEGER", "1", "NULL", "0"},
        {"5", "remote_id", "INTEGER", "0", "NULL", "0"},
        {"6", "last_run", "INTEGER", "0", "NULL", "0"},
        {"7", "last_ok", "INTEGER", "0", "NULL", "0"},
        {"8", "state", "TEXT", "1", "'waiting'", "0"},
        {"9", "message", "TEXT", "1", "''", "0"},
        {"10", "root_device", "INTEGER", "0", "NULL", "0"},
        {"11", "root_inode", "INTEGER", "0", "NULL", "0"}}},
      {"backup_files",
       {{"0", "source_id", "INTEGER", "1", "NULL", "1"},
        {"1", "path", "TEXT", "1", "NULL", "2"},
        {"2", "size", "INTEGER", "1", "NULL", "0"},
        {"3", "mtime", "INTEGER", "1", "NULL", "0"},
        {"4", "sha256", "TEXT", "1", "NULL", "0"},
        {"5", "gone", "INTEGER", "1", "0", "0"}}},
      {"folder_choices",
       {{"0", "node_id", "INTEGER", "0", "NULL", "1"},
        {"1", "choice", "TEXT", "1", "NULL", "0"},
        {"2", "local_path", "TEXT", "1", "''", "0"},
        {"3", "size", "INTEGER", "1", "0", "0"}}},
      {"activity",
       {{"0", "id", "INTEGER", "0", "NULL", "1"},
        {"1", "path", "TEXT", "1", "NULL", "0"},
        {"2", "kind", "TEXT", "1", "NULL", "0"},
        {"3", "direction", "TEXT", "1", "NULL", "0"},
        {"4", "time", "INTEGER", "1", "NULL", "0"}}},
  };
  for (const auto& [table, columns] : expected) {
    EXPECT_EQ(query((std::string("PRAGMA table_info(") + table + ")").c_str()), columns) << table;
    EXPECT_EQ(query((std::string("SELECT COUNT(*) FROM ") + table).c_str()), Rows{{"0"}}) << table;
  }
  // Created in this order, and nothing else apart from the automatic key indices and the
  // counter that keeps backup source ids from being given twice.
  EXPECT_EQ(query("SELECT type, name FROM sqlite_master ORDER BY rowid"),
            (Rows{{"table", "config"},
                  {"index", "sqlite_autoindex_config_1"},
                  {"table", "remote"},
                  {"table", "entries"},
                  {"index", "sqlite_autoindex_entries_1"},
                  {"table", "folder_choices"},
                  {"table", "backup_sources"},
                  {"index", "sqlite_autoindex_backup_sources_1"},
                  {"table", "sqlite_sequence"},
                  {"table", "backup_files"},
                  {"index", "sqlite_autoindex_backup_files_1"},
                  {"table", "activity"}}));
  // The file uses write-ahead logging, and user_version is left at 0.
  EXPECT_EQ(query("PRAGMA journal_mode"), Rows{{"wal"}});
  EXPECT_EQ(query("PRAGMA user_version"), Rows{{"0"}});
}

// Every statement of a file's schema, in the order they were made.
Rows schema_of(const std::string& path) {
  // Opened read-write without CREATE, so a missing file fails here instead of being made empty.
  auto raw = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE);
  EXPECT_TRUE(raw) << path;
  if (!raw) return {};
  auto statement =
      sqlite::Statement::prepare(*raw, "SELECT type, name, sql FROM sqlite_master ORDER BY rowid");
  EXPECT_TRUE(statement);
  Rows rows;
  // A step that fails ends the loop the same way as running out of rows.
  while (statement && statement->step().value_or(false)) {
    std::vector<std::string> row;
    for (int i = 0; i < 3; ++i) {
      const auto* text = sqlite3_column_text(statement->get(), i);
      // Automatic indexes have no sql text, so a NULL column is written as the text "NULL" to keep
      // three columns per row.
      row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// One opening routine makes both files: the company file carries the same seven tables as the
// personal one, new or made by an older release with the sync tables alone.
TEST_F(StoreTest, CompanyFileCarriesTheSameSevenTablesAsThePersonalOne) {
  // 12 rows: the seven tables, four automatic indexes and sqlite_sequence, as in the first test.
  const Rows personal = schema_of(path_);
  ASSERT_EQ(personal.size(), 12u);

  const std::string fresh = (dir_ / "company.db").string();
  ASSERT_TRUE(Database::open(fresh));
  // The rows are compared including the stored CREATE text, so both files end up with the same
  // statements in the same order.
  EXPECT_EQ(schema_of(fresh), personal);

  const std::string older = (dir_ / "older-company.db").string();
  {
    auto raw = sqlite::Connection::open(older, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(raw);
    // The hand-written statements for config, remote and entries must match the store's own text
    // exactly, or the comparison at the end fails even if the columns are the same.
    ASSERT_TRUE(raw->exec(
        "CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE remote (id INTEGER PRIMARY KEY, parent_id INTEGER, kind TEXT NOT NULL, "
        "name TEXT NOT NULL, version_id INTEGER, sha256 TEXT, size INTEGER NOT NULL, "
        "deleted INTEGER NOT NULL);"
        "CREATE TABLE entries (path TEXT PRIMARY KEY, node_id INTEGER NOT NULL, "
        "kind TEXT NOT NULL, version_id INTEGER, sha256 TEXT, size INTEGER NOT NULL, "
        "mtime INTEGER NOT NULL, missing INTEGER NOT NULL DEFAULT 0, "
        "restore INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO config VALUES ('scope', 'company:7');"
        "INSERT INTO entries (path, node_id, kind, size, mtime) VALUES ('Общие', 1, 'folder', "
        "0, 0);"));
  }
  // Opening adds folder_choices, backup_sources, sqlite_sequence, backup_files and activity after
  // the three existing tables, in the same order a new file gets them.
  auto reopened = Database::open(older);
  ASSERT_TRUE(reopened) << reopened.error().text;
  EXPECT_EQ(schema_of(older), personal);
  // The existing setting and entry row are still there after the tables are added.
  EXPECT_EQ((*reopened)->settings().get(kScopeKey), "company:7");
  EXPECT_EQ(load_entries((*reopened)->tree()).value().size(), 1u);
}

// The company file's reset forgets the tree it holds and keeps its settings.
TEST_F(StoreTest, CompanyFileResetForgetsTheTreeAndKeepsTheSettings) {
  const std::string company_path = (dir_ / "company.db").string();
  auto company = Database::open(company_path);
  ASSERT_TRUE(company) << company.error().text;
  const RemoteNode node{.id = 1, .kind = NodeKind::folder, .name = "Общие"};
  // The tree is written with cursor 8, so the reset has a cursor to clear.
  ASSERT_TRUE((*company)->tree().write_tree({&node, 1}, 8));
  ASSERT_TRUE((*company)->tree().put_entry("Общие", Entry{.node_id = 1, .kind = NodeKind::folder}));
  ASSERT_TRUE((*company)->settings().set(kScopeKey, "company:7"));
  // After the reset the remote tree and entries are empty and the cursor reads 0, while the scope
  // setting is unchanged.
  ASSERT_TRUE((*company)->reset_sync());
  EXPECT_EQ(load_remote_tree((*company)->tree()).value(), std::vector<RemoteNode>{});
  EXPECT_EQ(load_entries((*company)->tree()).value(), EntryMap{});
  EXPECT_EQ((*company)->settings().read_cursor(), 0);
  EXPECT_EQ((*company)->settings().get(kScopeKey), "company:7");
}

TEST_F(StoreTest, ReopeningAnExistingFileChangesNoData) {
  ASSERT_TRUE(db_->settings().set(kFolderKey, "/home/u/Ostrel"));
  ASSERT_TRUE(db_->tree().put_entry(
      "a/b", Entry{.node_id = 5, .kind = NodeKind::file, .size = 3, .mtime = 9}));
  ASSERT_TRUE(db_->backup().add_source("/home/u/Docs", "Docs", SourceKind::folder, 24));
  // Takes one snapshot of config, entries and sources by joining three two-column selects with
  // UNION ALL.
  const Rows before = query(
      "SELECT * FROM config UNION ALL SELECT path, node_id FROM entries UNION ALL "
      "SELECT path, state FROM backup_sources");
  const Rows schema_before = query("SELECT sql FROM sqlite_master");

  // Closes the fixture's handle so the file is really opened again.
  db_.reset();
  auto reopened = StateDatabase::open(path_);
  ASSERT_TRUE(reopened) << reopened.error().text;
  EXPECT_EQ(query("SELECT * FROM config UNION ALL SELECT path, node_id FROM entries UNION ALL "
                  "SELECT path, state FROM backup_sources"),
            before);
  // The schema text is the same too, so reopening neither adds nor changes tables.
  EXPECT_EQ(query("SELECT sql FROM sqlite_master"), schema_before);
  EXPECT_EQ((*reopened)->settings().get(kFolderKey), "/home/u/Ostrel");
}

TEST(StoreOpen, FailsWithTheDatabaseErrorText) {
  ostrel::testing::TempDir dir;
  const std::string garbage = (dir / "garbage.db").string();
  // Fills the file with 4096 'x' bytes, so SQLite does not see a database header.
  std::ofstream(garbage) << std::string(4096, 'x');

  // The first path's parent directory does not exist. Open failures carry SQLite's text with no
  // label in front.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(dir / "missing" / "state.db").string(), "unable to open database file"},
      {garbage, "file is not a database"},
  };
  for (const auto& [path, text] : cases) {
    auto opened = StateDatabase::open(path);
    ASSERT_FALSE(opened) << path;
    EXPECT_EQ(opened.error().text, text) << path;
  }
}

TEST_F(StoreTest, SettingsAreInsertedReplacedAndTheFolderKeyRemoved) {
  EXPECT_EQ(db_->settings().get(kServerKey), std::nullopt);
  ASSERT_TRUE(db_->settings().set(kServerKey, "https://a.example"));
  ASSERT_TRUE(db_->settings().set(kServerKey, "https://b.example"));
  // An empty value is stored as empty text, which get returns as "" and not as absent.
  ASSERT_TRUE(db_->settings().set(kNameKey, std::string_view()));
  ASSERT_TRUE(db_->settings().set(kFolderKey, "/home/u/Острел"));
  EXPECT_EQ(db_->settings().get(kServerKey), "https://b.example");
  EXPECT_EQ(db_->settings().get(kNameKey), "");  // empty text, not absent
  EXPECT_EQ(db_->settings().get(kFolderKey), "/home/u/Острел");

  // delete_folder removes only the folder key; the name and server rows stay.
  ASSERT_TRUE(db_->settings().delete_folder());
  EXPECT_EQ(db_->settings().get(kFolderKey), std::nullopt);
  // typeof shows that every value, the empty one included, is stored as text.
  EXPECT_EQ(query("SELECT key, value, typeof(value) FROM config ORDER BY key"),
            (Rows{{"name", "", "text"}, {"server", "https://b.example", "text"}}));
}

TEST_F(StoreTest, CursorReadsAsZeroWhenAbsentOrUnreadable) {
  // With no cursor row, read_cursor gives 0.
  EXPECT_EQ(db_->settings().read_cursor(), 0);
  // Only whole decimal int64 texts are accepted, negative ones and INT64_MAX included. Empty text,
  // trailing characters, letters, a number too large for int64 and a leading space all read as 0.
  const std::vector<std::pair<const char*, std::int64_t>> cases = {
      {"42", 42}, {"-7", -7}, {"9223372036854775807", INT64_MAX}, {"", 0},
      {"12x", 0}, {"abc", 0}, {"99999999999999999999", 0},        {" 5", 0},
  };
  for (const auto& [text, value] : cases) {
    ASSERT_TRUE(db_->settings().set(kCursorKey, text));
    EXPECT_EQ(db_->settings().read_cursor(), value) << '"' << text << '"';
  }
}

TEST_F(StoreTest, ReadOnlyFileReportsTheLabelledWriteFailure) {
  // A SQLite URI with mode=ro: the open succeeds, and only writes fail.
  auto read_only = StateDatabase::open("file:" + path_ + "?mode=ro");
  ASSERT_TRUE(read_only) << read_only.error().text;
  auto written = (*read_only)->settings().set(kEmailKey, "u@example.ru");
  ASSERT_FALSE(written);
  // The write error carries the setting-write label, and config is still empty afterwards.
  EXPECT_EQ(written.error().text, "запись настройки: attempt to write a readonly database");
  EXPECT_EQ(query("SELECT COUNT(*) FROM config"), Rows{{"0"}});
}

// One sabotaged operation: a name for the trace, SQL that drops one table, the call to make, and
// the full error text expected.
struct FailureCase {
  const char* name;
  const char* sabotage;
  std::function<Result<void>(StateDatabase&)> operation;
  const char* expected;
};

template <class T>
Result<void> discard(Result<T> result) {
  // Drops a successful value but keeps the error, so calls that return values fit the same
  // Result<void> operation type.
  return result.map([](auto&&) {});
}

TEST_F(StoreTest, EveryFailingOperationIsReportedWithItsLabel) {
  const RemoteNode node{.id = 1, .kind = NodeKind::folder, .name = "a"};
  const std::vector<std::string> paths = {"x"};
  // write_tree appears twice. Dropping remote with one node gives the tree label, while dropping
  // config with no nodes gives the cursor label. remove_source also appears twice, and each of its
  // two tables has its own label. The load and find reads at the end return SQLite's message with
  // no label.
  const std::vector<FailureCase> cases = {
      {"set_setting", "DROP TABLE config",
       [](StateDatabase& d) { return d.settings().set("k", "v"); },
       "запись настройки: no such table: config"},
      {"delete_folder_setting", "DROP TABLE config",
       [](StateDatabase& d) { return d.settings().delete_folder(); },
       "удаление настройки: no such table: config"},
      {"write_tree nodes", "DROP TABLE remote",
       [&](StateDatabase& d) {
         return d.tree().write_tree({&node, 1}, 1);
       },
       "запись дерева диска: no such table: remote"},
      {"write_tree cursor", "DROP TABLE config",
       [](StateDatabase& d) { return d.tree().write_tree({}, 1); },
       "запись курсора: no such table: config"},
      {"reset_tree", "DROP TABLE remote", [](StateDatabase& d) { return d.tree().reset_tree(); },
       "сброс дерева диска: no such table: remote"},
      {"put_entry", "DROP TABLE entries",
       [](StateDatabase& d) { return d.tree().put_entry("a", Entry{.kind = NodeKind::file}); },
       "запись состояния файла: no such table: entries"},
      {"delete_entry", "DROP TABLE entries",
       [](StateDatabase& d) { return d.tree().delete_entry("a"); },
       "удаление состояния: no such table: entries"},
      {"move_entry", "DROP TABLE entries",
       [](StateDatabase& d) { return d.tree().move_entry("a", "b"); },
       "перенос записи: no such table: entries"},
      {"move_entry_children", "DROP TABLE entries",
       [](StateDatabase& d) { return d.tree().move_entry_children("a", "b"); },
       "перенос вложенных записей: no such table: entries"},
      {"mark_entries", "DROP TABLE entries",
       [](StateDatabase& d) { return d.tree().mark_entries("a", true, false); },
       "отметка записи: no such table: entries"},
      {"add_source", "DROP TABLE backup_sources",
       [](StateDatabase& d) {
         return discard(d.backup().add_source("/p", "p", SourceKind::folder, 1));
       },
       "добавление папки в копию: no such table: backup_sources"},
      {"remove_source files", "DROP TABLE backup_files",
       [](StateDatabase& d) { return d.backup().remove_source(1); },
       "удаление списка файлов копии: no such table: backup_files"},
      {"remove_source source", "DROP TABLE backup_sources",
       [](StateDatabase& d) { return d.backup().remove_source(1); },
       "удаление папки из копии: no such table: backup_sources"},
      {"set_schedule", "DROP TABLE backup_sources",
       [](StateDatabase& d) { return d.backup().set_schedule(1, 4); },
       "расписание копии: no such table: backup_sources"},
      {"set_remote_folder", "DROP TABLE backup_sources",
       [](StateDatabase& d) { return d.backup().set_remote_folder(1, 4); },
       "папка копии: no such table: backup_sources"},
      {"start_run", "DROP TABLE backup_sources",
       [](StateDatabase& d) { return d.backup().start_run(1, 4); },
       "начало копии: no such table: backup_sources"},
      {"finish_run", "DROP TABLE backup_sources",
       [](StateDatabase& d) { return d.backup().finish_run(1, 5, SourceState::ok, ""); },
       "итог копии: no such table: backup_sources"},
      {"put_file", "DROP TABLE backup_files",
       [](StateDatabase& d) { return d.backup().put_file(1, "a", BackupFile{.sha256 = "00"}); },
       "запись файла копии: no such table: backup_files"},
      {"mark_gone", "DROP TABLE backup_files",
       [&](StateDatabase& d) { return d.backup().mark_gone(1, paths); },
       "отметка удалённого: no such table: backup_files"},
      {"reset_sync", "DROP TABLE entries", [](StateDatabase& d) { return d.reset_sync(); },
       "сброс синхронизации: no such table: entries"},
      {"load_remote_tree", "DROP TABLE remote",
       [](StateDatabase& d) { return discard(load_remote_tree(d.tree())); },
       "no such table: remote"},
      {"load_entries", "DROP TABLE entries",
       [](StateDatabase& d) { return discard(load_entries(d.tree())); }, "no such table: entries"},
      {"find_source", "DROP TABLE backup_sources",
       [](StateDatabase& d) { return discard(d.backup().find_source(1)); },
       "no such table: backup_sources"},
      {"list_sources", "DROP TABLE backup_sources",
       [](StateDatabase& d) { return discard(d.backup().list_sources()); },
       "no such table: backup_sources"},
      {"load_files", "DROP TABLE backup_files",
       [](StateDatabase& d) { return discard(d.backup().load_files(1)); },
       "no such table: backup_files"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file for each case, so one dropped table does not affect the cases after it.
    ostrel::testing::TempDir dir;
    auto db = StateDatabase::open((dir / "state.db").string());
    ASSERT_TRUE(db);
    // A second connection drops the table while the store's handle is open, and the operation then
    // runs through that handle.
    auto raw = sqlite::Connection::open((dir / "state.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->exec(c.sabotage));
    auto result = c.operation(**db);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, c.expected);
  }
}

// A failed setting read is an error, never "absent": callers act on absence. Totals are only
// shown, so they fail quietly.
TEST_F(StoreTest, SettingReadsThatFailAreErrorsAndTotalsFailQuietly) {
  ASSERT_TRUE(db_->settings().set(kEmailKey, "u@example.ru"));
  const auto id = db_->backup().add_source("/p", "p", SourceKind::folder, 1);
  ASSERT_TRUE(id);
  ASSERT_TRUE(db_->backup().put_file(*id, "a", BackupFile{.size = 10, .sha256 = "00"}));
  ASSERT_EQ(db_->backup().file_totals(*id), (FileTotals{1, 10, 0}));
  ASSERT_EQ(db_->backup().all_totals().size(), 1u);
  // Drops config and the file lists after totals were shown to work.
  raw_exec("DROP TABLE config; DROP TABLE backup_files;");
  const auto email = db_->settings().get(kEmailKey);
  ASSERT_FALSE(email);
  EXPECT_TRUE(email.error().text.starts_with("чтение настройки: ")) << email.error().text;
  // read_cursor also returns an error instead of falling back to 0.
  EXPECT_FALSE(db_->settings().read_cursor());
  // file_totals gives zeroed totals and all_totals gives an empty map, instead of an error.
  EXPECT_EQ(db_->backup().file_totals(*id), (FileTotals{0, 0, 0}));
  EXPECT_TRUE(db_->backup().all_totals().empty());
}

TEST_F(StoreTest, ManyThreadsShareOneHandle) {
  constexpr int kThreads = 4;
  // 4 threads each do 25 rounds against the one db_ handle.
  constexpr int kPerThread = 25;
  std::vector<std::thread> threads;
  // Failures are counted in an atomic and checked after the join, not with gtest assertions inside
  // the threads.
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Each thread writes its own paths and its own setting key, so each read must return the
        // value that thread just wrote.
        const std::string path = "t" + std::to_string(t) + "/" + std::to_string(i);
        if (!db_->tree().put_entry(path, Entry{.node_id = i, .kind = NodeKind::file})) ++failures;
        if (!db_->settings().set("thread" + std::to_string(t), path)) ++failures;
        if (!load_entries(db_->tree())) ++failures;
        if (db_->settings().get("thread" + std::to_string(t)) != path) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  auto entries = load_entries(db_->tree());
  ASSERT_TRUE(entries);
  // Every one of the 4 × 25 = 100 distinct entries is there afterwards.
  EXPECT_EQ(entries->size(), kThreads * kPerThread);
}

}  // namespace
}  // namespace ostrel::store
