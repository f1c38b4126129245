// Backup sources, their file lists and the whole-file reset.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "store_fixture.h"

namespace ostrel::store {
namespace {

// Tests the backup part of the store, reached through db_->backup(). Sources are added, listed,
// scheduled, run and removed, and each source has a file list that can be written, marked gone and
// totalled. The tests also check that reset_sync clears run history and file lists. The fixture
// wraps add_source and a lookup through list_sources, so a test can make a source in one line and
// reread it by id. Both helpers record a failure and return a fallback value instead of stopping
// the test. Raw SQL through query and raw_exec checks the stored texts and plants rows the code
// cannot read, which every list and load call must skip. A separate test builds a file by hand
// whose backup_sources table has no id counter, then opens it through StateDatabase.
class BackupTablesTest : public StoreTest {
 protected:
  // Adds a folder source on a 24-hour schedule. If that fails, EXPECT_TRUE logs the error text and
  // -1 is returned, so later checks fail and the test is not cut short.
  std::int64_t add(const std::string& path, const std::string& name) {
    auto id = db_->backup().add_source(path, name, SourceKind::folder, 24);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(-1);
  }
  // Finds the source by scanning list_sources instead of calling find_source, so these tests see
  // exactly what the list shows. If the id is missing, it records a failure and returns a
  // default-built BackupSource.
  BackupSource source(std::int64_t id) {
    auto sources = db_->backup().list_sources();
    EXPECT_TRUE(sources);
    // A failed list becomes an empty vector here, so it ends up as the same "no source" failure as
    // a missing id.
    for (const auto& s : sources.value_or(std::vector<BackupSource>{})) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no source " << id;
    return {};
  }
};

TEST_F(BackupTablesTest, AddedSourcesStartWaitingAndListByIdAndPathsAreUnique) {
  const auto docs = add("/home/u/Документы", "Документы");
  const auto base =
      db_->backup().add_source("/srv/1c/Бухгалтерия", "Бухгалтерия", SourceKind::one_c, 4);
  ASSERT_TRUE(base);
  // Ids grow in the order sources are added, and list_sources returns them in id order, which is
  // why docs comes first in the expected vector.
  EXPECT_LT(docs, *base);

  auto sources = db_->backup().list_sources();
  ASSERT_TRUE(sources);
  // A new source starts with state waiting and an empty message, and remote_id, last_run and
  // last_ok are left at their defaults.
  EXPECT_EQ(*sources, (std::vector<BackupSource>{
                          {.id = docs,
                           .path = "/home/u/Документы",
                           .name = "Документы",
                           .kind = SourceKind::folder,
                           .every_hours = 24,
                           .state = SourceState::waiting,
                           .message = ""},
                          {.id = *base,
                           .path = "/srv/1c/Бухгалтерия",
                           .name = "Бухгалтерия",
                           .kind = SourceKind::one_c,
                           .every_hours = 4,
                           .state = SourceState::waiting,
                           .message = ""},
                      }));

  // Only the path repeats here; a different name, kind and schedule do not get around the UNIQUE
  // constraint on path.
  auto duplicate = db_->backup().add_source("/home/u/Документы", "Другое", SourceKind::folder, 1);
  ASSERT_FALSE(duplicate);
  // The error text is the operation's label followed by SQLite's own message, unchanged.
  EXPECT_EQ(duplicate.error().text,
            "добавление папки в копию: UNIQUE constraint failed: backup_sources.path");
}

TEST_F(BackupTablesTest, ScheduleFolderAndRunsUpdateTheirColumns) {
  const auto id = add("/p", "p");
  const auto other = add("/q", "q");
  ASSERT_TRUE(db_->backup().set_schedule(id, 1));
  ASSERT_TRUE(db_->backup().set_remote_folder(id, 900));
  // Finishing a run that was never started still records the error state and message. start_run at
  // 1000 then sets last_run, moves the state to running and clears that message, while last_ok
  // stays empty.
  ASSERT_TRUE(db_->backup().finish_run(id, std::nullopt, SourceState::error, "Нет связи"));
  ASSERT_TRUE(db_->backup().start_run(id, 1000));
  BackupSource s = source(id);
  EXPECT_EQ(s.every_hours, 1);
  EXPECT_EQ(s.remote_id, 900);
  EXPECT_EQ(s.last_run, 1000);
  EXPECT_EQ(s.last_ok, std::nullopt);
  EXPECT_EQ(s.state, SourceState::running);
  EXPECT_EQ(s.message, "");

  // One finish_run call and the last_ok it should leave behind.
  struct Finish {
    std::optional<std::int64_t> end_time;
    SourceState state;
    const char* message;
    std::optional<std::int64_t> last_ok;
  };
  // Trace: ok at 1100 sets last_ok to 1100. A warning with no end time then changes the state and
  // message but keeps last_ok at 1100. A later ok at 1300 moves last_ok to 1300.
  for (const Finish& f : {Finish{1100, SourceState::ok, "", 1100},
                          Finish{std::nullopt, SourceState::warning, "2 файла", 1100},
                          Finish{1300, SourceState::ok, "", 1300}}) {
    ASSERT_TRUE(db_->backup().finish_run(id, f.end_time, f.state, f.message));
    s = source(id);
    EXPECT_EQ(s.last_ok, f.last_ok);
    EXPECT_EQ(s.state, f.state);
    EXPECT_EQ(s.message, f.message);
  }
  // None of this touches the second source, which still equals a freshly added row.
  EXPECT_EQ(source(other), (BackupSource{.id = other,
                                         .path = "/q",
                                         .name = "q",
                                         .kind = SourceKind::folder,
                                         .every_hours = 24,
                                         .state = SourceState::waiting}));
}

// Kinds and states are stored as the texts the rest of the world knows; a row with a text this
// program never writes is left out like any other row that cannot be read.
TEST_F(BackupTablesTest, KindsAndStatesAreStoredAsTheirTexts) {
  // Each kind paired with the exact text expected in the kind column.
  const std::vector<std::pair<SourceKind, const char*>> kinds = {{SourceKind::folder, "folder"},
                                                                 {SourceKind::one_c, "1c"}};
  for (const auto& [kind, text] : kinds) {
    // The path is built from the kind text so that each added source has a unique path.
    const std::string path = std::string("/") + text;
    const auto id = db_->backup().add_source(path, text, kind, 1);
    ASSERT_TRUE(id);
    // Reads the raw column to check the stored text, not just the value that comes back out.
    EXPECT_EQ(query(("SELECT kind FROM backup_sources WHERE id = " + std::to_string(*id)).c_str()),
              Rows{{text}});
    EXPECT_EQ(source(*id).kind, kind);
  }
  // Each finish_run below has no end time, so each call only rewrites state and message on this
  // one source.
  const auto id = add("/p", "p");
  const std::vector<std::pair<SourceState, const char*>> states = {
      {SourceState::waiting, "waiting"}, {SourceState::running, "running"},
      {SourceState::ok, "ok"},           {SourceState::error, "error"},
      {SourceState::offline, "offline"}, {SourceState::warning, "warning"},
      {SourceState::busy, "busy"}};
  for (const auto& [state, text] : states) {
    ASSERT_TRUE(db_->backup().finish_run(id, std::nullopt, state, ""));
    EXPECT_EQ(query(("SELECT state FROM backup_sources WHERE id = " + std::to_string(id)).c_str()),
              Rows{{text}});
    EXPECT_EQ(source(id).state, state) << text;
  }

  // One row has a kind this program never writes and another has a state it never writes; both go
  // in around the store.
  raw_exec(
      "INSERT INTO backup_sources (path, name, kind, every_hours) VALUES ('/x', 'x', 'disk', 1);"
      "INSERT INTO backup_sources (path, name, kind, every_hours, state) "
      "VALUES ('/y', 'y', 'folder', 1, 'paused');");
  // The count is 3: the two sources from the kinds loop plus /p. Both planted rows are left out of
  // the list.
  EXPECT_EQ(db_->backup().list_sources().value().size(), 3u);
}

// put_file replaces the row when the source and path match, and keeps each source's list separate.
TEST_F(BackupTablesTest, FilesAreReplacedMarkedGoneAndTotalled) {
  const auto id = add("/p", "p");
  const auto other = add("/q", "q");
  ASSERT_TRUE(
      db_->backup().put_file(id, "a.txt", BackupFile{.size = 10, .mtime = 1, .sha256 = "aa"}));
  // Overwrites a.txt, so its size counts as 15, not 10 plus 15.
  ASSERT_TRUE(
      db_->backup().put_file(id, "a.txt", BackupFile{.size = 15, .mtime = 2, .sha256 = "ab"}));
  ASSERT_TRUE(
      db_->backup().put_file(id, "папка/b", BackupFile{.size = 20, .mtime = 3, .sha256 = "bb"}));
  ASSERT_TRUE(db_->backup().put_file(id, "c", BackupFile{.size = 40, .mtime = 4, .sha256 = "cc"}));
  ASSERT_TRUE(db_->backup().put_file(other, "a.txt", BackupFile{.size = 99, .sha256 = "dd"}));
  // Trace: a.txt 15 + папка/b 20 + c 40 = 75 bytes in 3 files. The 99-byte file belongs to the
  // other source and is not counted.
  EXPECT_EQ(db_->backup().file_totals(id), (FileTotals{.files = 3, .bytes = 75, .gone = 0}));

  const std::vector<std::string> gone = {"c", "папка/b", "not-there"};
  // A path that is not in the list is ignored and causes no error.
  ASSERT_TRUE(db_->backup().mark_gone(id, gone));
  // An empty list of paths succeeds and changes nothing.
  ASSERT_TRUE(db_->backup().mark_gone(id, {}));
  // Gone files leave files and bytes and are counted in gone instead: only a.txt is left, with 15
  // bytes, and 2 files are gone.
  EXPECT_EQ(db_->backup().file_totals(id), (FileTotals{.files = 1, .bytes = 15, .gone = 2}));
  EXPECT_EQ(db_->backup().file_totals(other), (FileTotals{.files = 1, .bytes = 99, .gone = 0}));
  // An id with no source and no files gets zeroed totals, not an error.
  EXPECT_EQ(db_->backup().file_totals(12345), (FileTotals{}));

  auto files = db_->backup().load_files(id);
  ASSERT_TRUE(files);
  // load_files returns gone files too, each with its gone flag, keyed by path.
  EXPECT_EQ(*files, (BackupFileMap{
                        {"a.txt", {.size = 15, .mtime = 2, .sha256 = "ab", .gone = false}},
                        {"c", {.size = 40, .mtime = 4, .sha256 = "cc", .gone = true}},
                        {"папка/b", {.size = 20, .mtime = 3, .sha256 = "bb", .gone = true}},
                    }));
}

TEST_F(BackupTablesTest, FindSourceReadsTheOneSourceOfAnId) {
  const auto id = add("/p", "p");
  const auto other = add("/q", "q");
  // Finishing a run on the second source gives it an ok state and a last_ok, so the comparison
  // covers more than default fields.
  ASSERT_TRUE(db_->backup().finish_run(other, 50, SourceState::ok, ""));
  // Row 90 has a text every_hours, so reading it as a source fails.
  raw_exec(
      "INSERT INTO backup_sources (id, path, name, kind, every_hours) "
      "VALUES (90, '/x', 'x', 'folder', 'daily');");
  const std::vector<std::pair<std::int64_t, std::optional<BackupSource>>> cases = {
      {id, source(id)},
      {other, source(other)},
      {90, std::nullopt},  // a row that cannot be read, as the list leaves it out
      {12345, std::nullopt},
  };
  // find_source succeeds whether or not the source is there. A missing or unreadable id gives an
  // empty optional, and only a failed query gives an error.
  for (const auto& [wanted, expected] : cases) {
    auto found = db_->backup().find_source(wanted);
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_EQ(*found, expected) << wanted;
  }
}

// all_totals returns a map from source id to totals in one call. It includes only sources that
// have at least one file row.
TEST_F(BackupTablesTest, AllTotalsHoldEverySourceWithFilesInOneRead) {
  struct Case {
    std::vector<std::pair<std::string, BackupFile>> files;
    std::vector<std::string> gone;
    // One source's file rows, which of them to mark gone, and the totals all_totals should report.
    std::optional<FileTotals> expected;  // absent: the source has no files
  };
  // In the third case every file is gone, yet the source is still listed with files 0, bytes 0 and
  // gone 1. The fourth source has no file rows, so it is left out, which makes the map size 3.
  const std::vector<Case> cases = {
      {{{"a", {.size = 10, .sha256 = "aa"}}, {"b", {.size = 5, .sha256 = "bb"}}},
       {},
       FileTotals{.files = 2, .bytes = 15, .gone = 0}},
      {{{"a", {.size = 10, .sha256 = "aa"}}, {"b", {.size = 5, .sha256 = "bb"}}},
       {"b"},
       FileTotals{.files = 1, .bytes = 10, .gone = 1}},
      {{{"a", {.size = 7, .sha256 = "aa"}}}, {"a"}, FileTotals{.files = 0, .bytes = 0, .gone = 1}},
      {{}, {}, std::nullopt},
  };
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index in the path keeps each source's path unique.
    const auto id = add("/p" + std::to_string(i), "p");
    ids.push_back(id);
    for (const auto& [path, file] : cases[i].files) {
      ASSERT_TRUE(db_->backup().put_file(id, path, file));
    }
    ASSERT_TRUE(db_->backup().mark_gone(id, cases[i].gone));
  }
  const std::map<std::int64_t, FileTotals> all = db_->backup().all_totals();
  EXPECT_EQ(all.size(), 3u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto found = all.find(ids[i]);
    // Turning the lookup into an optional lets one check cover both whether the source is present
    // and its totals.
    EXPECT_EQ(found != all.end() ? std::optional(found->second) : std::nullopt, cases[i].expected);
    // file_totals agrees with all_totals, and gives zeroed totals for a source that all_totals
    // leaves out.
    EXPECT_EQ(db_->backup().file_totals(ids[i]), cases[i].expected.value_or(FileTotals{}));
  }
}

TEST_F(BackupTablesTest, RemoveForgetsTheSourceAndOnlyItsFiles) {
  const auto id = add("/p", "p");
  const auto other = add("/q", "q");
  ASSERT_TRUE(db_->backup().put_file(id, "a", BackupFile{.size = 1, .sha256 = "aa"}));
  ASSERT_TRUE(db_->backup().put_file(other, "a", BackupFile{.size = 2, .sha256 = "bb"}));
  ASSERT_TRUE(db_->backup().remove_source(id));
  // remove_source deletes the source row and only that source's file rows; the other source's file
  // with the same path stays.
  EXPECT_EQ(query("SELECT id FROM backup_sources"), Rows{{std::to_string(other)}});
  EXPECT_EQ(query("SELECT source_id, path FROM backup_files"),
            (Rows{{std::to_string(other), "a"}}));
}

TEST_F(BackupTablesTest, UnreadableRowsAreLeftOutOfTheLists) {
  const auto id = add("/p", "p");
  // every_hours holds text in the first row and remote_id holds a real number in the second, so
  // neither row can be read as a source.
  raw_exec(
      "INSERT INTO backup_sources (path, name, kind, every_hours) VALUES ('/x', 'x', 'folder', "
      "'daily');"
      "INSERT INTO backup_sources (path, name, kind, every_hours, remote_id) "
      "VALUES ('/y', 'y', 'folder', 1, 2.5);");
  ASSERT_TRUE(db_->backup().put_file(id, "good", BackupFile{.size = 1, .sha256 = "aa"}));
  // A file row whose size is text, belonging to a source that can itself be read.
  const std::string bad_file =
      "INSERT INTO backup_files (source_id, path, size, mtime, sha256) VALUES (" +
      std::to_string(id) + ", 'bad', 'big', 0, 'aa')";
  raw_exec(bad_file.c_str());
  auto sources = db_->backup().list_sources();
  ASSERT_TRUE(sources);
  // Only the readable source is listed, and the bad file row is dropped without failing
  // load_files.
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ(sources->front().id, id);
  auto files = db_->backup().load_files(id);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 1u);
  EXPECT_TRUE(files->contains("good"));
}

TEST_F(BackupTablesTest, ResetSyncForgetsSyncStateAndBackupHistoryOnly) {
  const auto id = add("/p", "p");
  ASSERT_TRUE(db_->backup().set_schedule(id, 4));
  ASSERT_TRUE(db_->backup().set_remote_folder(id, 77));
  ASSERT_TRUE(db_->backup().start_run(id, 100));
  // This gives the source a remote folder, run times, a warning state and a message, which the
  // reset has to clear.
  ASSERT_TRUE(db_->backup().finish_run(id, 200, SourceState::warning, "Пропущено 1"));
  ASSERT_TRUE(db_->backup().put_file(id, "a", BackupFile{.size = 5, .sha256 = "aa"}));
  ASSERT_TRUE(db_->settings().set(kEmailKey, "u@example.ru"));
  ASSERT_TRUE(db_->settings().set(kDeviceKey, "Ноутбук"));
  const RemoteNode node{.id = 1, .kind = NodeKind::folder, .name = "a"};
  // write_tree also writes a cursor into config, so config has a third row before the reset.
  ASSERT_TRUE(db_->tree().write_tree({&node, 1}, 55));
  ASSERT_TRUE(db_->tree().put_entry("a", Entry{.node_id = 1, .kind = NodeKind::folder}));

  ASSERT_TRUE(db_->reset_sync());
  // The reset empties the remote tree, the entries and every backup file list.
  EXPECT_EQ(query("SELECT COUNT(*) FROM remote"), Rows{{"0"}});
  EXPECT_EQ(query("SELECT COUNT(*) FROM entries"), Rows{{"0"}});
  EXPECT_EQ(query("SELECT COUNT(*) FROM backup_files"), Rows{{"0"}});
  // Only the email and device settings are left in config, so the cursor row that write_tree wrote
  // is removed.
  EXPECT_EQ(query("SELECT key, value FROM config ORDER BY key"),
            (Rows{{"device", "Ноутбук"}, {"email", "u@example.ru"}}));
  // The source itself stays, with its path, name, kind and schedule. Its remote folder and run
  // times are cleared, its state goes back to waiting and its message is emptied.
  EXPECT_EQ(source(id), (BackupSource{.id = id,
                                      .path = "/p",
                                      .name = "p",
                                      .kind = SourceKind::folder,
                                      .every_hours = 4,
                                      .state = SourceState::waiting,
                                      .message = ""}));
  EXPECT_EQ(db_->backup().file_totals(id), (FileTotals{0, 0, 0}));
}

TEST_F(BackupTablesTest, RemovedIdsAreNeverGivenAgain) {
  const auto first = add("/p", "p");
  ASSERT_TRUE(db_->backup().remove_source(first));
  const auto second = add("/q", "q");
  // After a removal the next id is still larger, so an id removed earlier is never handed out
  // again.
  EXPECT_GT(second, first);
}

// A file written before ids were kept unique keeps its sources, their history and their file
// lists, and from then on never gives an id twice.
TEST(BackupTablesMigration, OlderFileKeepsItsRowsAndStopsReusingIds) {
  // Each run gets its own temporary directory, so the hand-made file does not clash with the
  // fixture's file.
  ostrel::testing::TempDir dir;
  const std::string path = (dir / "state.db").string();
  {
    // A raw connection builds a backup_sources table whose id is a plain INTEGER PRIMARY KEY with
    // no counter. The rows have ids 1 and 3, with a gap between them.
    auto raw = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->exec(
        "CREATE TABLE backup_sources (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, "
        "name TEXT NOT NULL, kind TEXT NOT NULL, every_hours INTEGER NOT NULL, remote_id "
        "INTEGER, last_run INTEGER, last_ok INTEGER, state TEXT NOT NULL DEFAULT 'waiting', "
        "message TEXT NOT NULL DEFAULT '');"
        "CREATE TABLE backup_files (source_id INTEGER NOT NULL, path TEXT NOT NULL, size "
        "INTEGER NOT NULL, mtime INTEGER NOT NULL, sha256 TEXT NOT NULL, gone INTEGER NOT NULL "
        "DEFAULT 0, PRIMARY KEY (source_id, path));"
        "INSERT INTO backup_sources VALUES (1, '/a', 'a', 'folder', 1, 10, 100, 90, 'ok', '');"
        "INSERT INTO backup_sources VALUES (3, '/c', 'c', '1c', 24, NULL, 200, NULL, 'error', "
        "'Диск занят');"
        "INSERT INTO backup_files VALUES (3, 'x', 5, 6, 'ab', 1);"));
  }
  // Opening the file through the store brings it up to the current schema; the checks below show
  // the rows survive unchanged.
  auto db = StateDatabase::open(path);
  ASSERT_TRUE(db) << db.error().text;
  auto sources = (*db)->backup().list_sources();
  ASSERT_TRUE(sources) << sources.error().text;
  EXPECT_EQ(*sources, (std::vector<BackupSource>{{.id = 1,
                                                  .path = "/a",
                                                  .name = "a",
                                                  .kind = SourceKind::folder,
                                                  .every_hours = 1,
                                                  .remote_id = 10,
                                                  .last_run = 100,
                                                  .last_ok = 90,
                                                  .state = SourceState::ok,
                                                  .message = ""},
                                                 {.id = 3,
                                                  .path = "/c",
                                                  .name = "c",
                                                  .kind = SourceKind::one_c,
                                                  .every_hours = 24,
                                                  .last_run = 200,
                                                  .state = SourceState::error,
                                                  .message = "Диск занят"}}));
  // The gone flag stored as 1 comes back as true.
  EXPECT_EQ((*db)->backup().load_files(3).value().at("x"),
            (BackupFile{.size = 5, .mtime = 6, .sha256 = "ab", .gone = true}));

  // Removes the highest id. Without a counter, SQLite would give the next row id 2, one more than
  // the largest id left.
  ASSERT_TRUE((*db)->backup().remove_source(3));
  const auto added = (*db)->backup().add_source("/d", "d", SourceKind::folder, 1);
  ASSERT_TRUE(added);
  // The new source gets 4, so the counter started from the highest id the old table held, 3.
  EXPECT_EQ(*added, 4);
  ASSERT_TRUE((*db)->backup().remove_source(*added));
  // Closes the first handle before the file is opened again.
  db->reset();
  // Opening it again changes nothing more.
  auto reopened = StateDatabase::open(path);
  ASSERT_TRUE(reopened);
  // The next id is 5 even though only id 1 is still in the table, so the counter kept its value
  // through the reopen and was not reset.
  EXPECT_EQ((*reopened)->backup().add_source("/e", "e", SourceKind::folder, 1), 5);
  // The two sources are /a and /e.
  EXPECT_EQ((*reopened)->backup().list_sources().value().size(), 2u);
}

}  // namespace
}  // namespace ostrel::store
