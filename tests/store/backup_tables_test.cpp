// Backup sources, their file lists and the whole-file reset.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace ostrel::store {
namespace {

class BackupTablesTest : public StoreTest {
 protected:
  std::int64_t add(const std::string& path, const std::string& name) {
    auto id = db_->add_source(path, name, "folder", 24);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(-1);
  }
  BackupSource source(std::int64_t id) {
    auto sources = db_->list_sources();
    EXPECT_TRUE(sources);
    for (const auto& s : sources.value_or(std::vector<BackupSource>{})) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no source " << id;
    return {};
  }
};

TEST_F(BackupTablesTest, AddedSourcesStartWaitingAndListByIdAndPathsAreUnique) {
  const auto docs = add("/home/u/Документы", "Документы");
  const auto base = db_->add_source("/srv/1c/Бухгалтерия", "Бухгалтерия", "1c", 4);
  ASSERT_TRUE(base);
  EXPECT_LT(docs, *base);

  auto sources = db_->list_sources();
  ASSERT_TRUE(sources);
  EXPECT_EQ(*sources, (std::vector<BackupSource>{
                          {.id = docs,
                           .path = "/home/u/Документы",
                           .name = "Документы",
                           .kind = "folder",
                           .every_hours = 24,
                           .state = "waiting",
                           .message = ""},
                          {.id = *base,
                           .path = "/srv/1c/Бухгалтерия",
                           .name = "Бухгалтерия",
                           .kind = "1c",
                           .every_hours = 4,
                           .state = "waiting",
                           .message = ""},
                      }));

  auto duplicate = db_->add_source("/home/u/Документы", "Другое", "folder", 1);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text,
            "добавление папки в копию: UNIQUE constraint failed: backup_sources.path");
}

TEST_F(BackupTablesTest, ScheduleFolderAndRunsUpdateTheirColumns) {
  const auto id = add("/p", "p");
  const auto other = add("/q", "q");
  ASSERT_TRUE(db_->set_schedule(id, 1));
  ASSERT_TRUE(db_->set_remote_folder(id, 900));
  ASSERT_TRUE(db_->finish_run(id, std::nullopt, "error", "Нет связи"));
  ASSERT_TRUE(db_->start_run(id, 1000));
  BackupSource s = source(id);
  EXPECT_EQ(s.every_hours, 1);
  EXPECT_EQ(s.remote_id, 900);
  EXPECT_EQ(s.last_run, 1000);
  EXPECT_EQ(s.last_ok, std::nullopt);
  EXPECT_EQ(s.state, "running");
  EXPECT_EQ(s.message, "");

  struct Finish {
    std::optional<std::int64_t> end_time;
    const char* state;
    const char* message;
    std::optional<std::int64_t> last_ok;
  };
  for (const Finish& f :
       {Finish{1100, "ok", "", 1100}, Finish{std::nullopt, "warning", "2 файла", 1100},
        Finish{1300, "ok", "", 1300}}) {
    ASSERT_TRUE(db_->finish_run(id, f.end_time, f.state, f.message));
    s = source(id);
    EXPECT_EQ(s.last_ok, f.last_ok);
    EXPECT_EQ(s.state, f.state);
    EXPECT_EQ(s.message, f.message);
  }
  EXPECT_EQ(source(other), (BackupSource{.id = other,
                                         .path = "/q",
                                         .name = "q",
                                         .kind = "folder",
                                         .every_hours = 24,
                                         .state = "waiting"}));
}

TEST_F(BackupTablesTest, FilesAreReplacedMarkedGoneAndTotalled) {
  const auto id = add("/p", "p");
  const auto other = add("/q", "q");
  ASSERT_TRUE(db_->put_file(id, "a.txt", BackupFile{.size = 10, .mtime = 1, .sha256 = "aa"}));
  ASSERT_TRUE(db_->put_file(id, "a.txt", BackupFile{.size = 15, .mtime = 2, .sha256 = "ab"}));
  ASSERT_TRUE(db_->put_file(id, "папка/b", BackupFile{.size = 20, .mtime = 3, .sha256 = "bb"}));
  ASSERT_TRUE(db_->put_file(id, "c", BackupFile{.size = 40, .mtime = 4, .sha256 = "cc"}));
  ASSERT_TRUE(db_->put_file(other, "a.txt", BackupFile{.size = 99, .sha256 = "dd"}));
  EXPECT_EQ(db_->file_totals(id), (FileTotals{.files = 3, .bytes = 75, .gone = 0}));

  const std::vector<std::string> gone = {"c", "папка/b", "not-there"};
  ASSERT_TRUE(db_->mark_gone(id, gone));
  ASSERT_TRUE(db_->mark_gone(id, {}));
  EXPECT_EQ(db_->file_totals(id), (FileTotals{.files = 1, .bytes = 15, .gone = 2}));
  EXPECT_EQ(db_->file_totals(other), (FileTotals{.files = 1, .bytes = 99, .gone = 0}));
  EXPECT_EQ(db_->file_totals(12345), (FileTotals{}));

  auto files = db_->load_files(id);
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (BackupFileMap{
                        {"a.txt", {.size = 15, .mtime = 2, .sha256 = "ab", .gone = false}},
                        {"c", {.size = 40, .mtime = 4, .sha256 = "cc", .gone = true}},
                        {"папка/b", {.size = 20, .mtime = 3, .sha256 = "bb", .gone = true}},
                    }));
}

TEST_F(BackupTablesTest, RemoveForgetsTheSourceAndOnlyItsFiles) {
  const auto id = add("/p", "p");
  const auto other = add("/q", "q");
  ASSERT_TRUE(db_->put_file(id, "a", BackupFile{.size = 1, .sha256 = "aa"}));
  ASSERT_TRUE(db_->put_file(other, "a", BackupFile{.size = 2, .sha256 = "bb"}));
  ASSERT_TRUE(db_->remove_source(id));
  EXPECT_EQ(query("SELECT id FROM backup_sources"), Rows{{std::to_string(other)}});
  EXPECT_EQ(query("SELECT source_id, path FROM backup_files"),
            (Rows{{std::to_string(other), "a"}}));
}

TEST_F(BackupTablesTest, UnreadableRowsAreLeftOutOfTheLists) {
  const auto id = add("/p", "p");
  raw_exec(
      "INSERT INTO backup_sources (path, name, kind, every_hours) VALUES ('/x', 'x', 'folder', "
      "'daily');"
      "INSERT INTO backup_sources (path, name, kind, every_hours, remote_id) "
      "VALUES ('/y', 'y', 'folder', 1, 2.5);");
  ASSERT_TRUE(db_->put_file(id, "good", BackupFile{.size = 1, .sha256 = "aa"}));
  const std::string bad_file =
      "INSERT INTO backup_files (source_id, path, size, mtime, sha256) VALUES (" +
      std::to_string(id) + ", 'bad', 'big', 0, 'aa')";
  raw_exec(bad_file.c_str());
  auto sources = db_->list_sources();
  ASSERT_TRUE(sources);
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ(sources->front().id, id);
  auto files = db_->load_files(id);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 1u);
  EXPECT_TRUE(files->contains("good"));
}

TEST_F(BackupTablesTest, ResetSyncForgetsSyncStateAndBackupHistoryOnly) {
  const auto id = add("/p", "p");
  ASSERT_TRUE(db_->set_schedule(id, 4));
  ASSERT_TRUE(db_->set_remote_folder(id, 77));
  ASSERT_TRUE(db_->start_run(id, 100));
  ASSERT_TRUE(db_->finish_run(id, 200, "warning", "Пропущено 1"));
  ASSERT_TRUE(db_->put_file(id, "a", BackupFile{.size = 5, .sha256 = "aa"}));
  ASSERT_TRUE(db_->set_setting(kEmailKey, "u@example.ru"));
  ASSERT_TRUE(db_->set_setting(kDeviceKey, "Ноутбук"));
  const RemoteNode node{.id = 1, .kind = "folder", .name = "a"};
  ASSERT_TRUE(db_->write_tree({&node, 1}, 55));
  ASSERT_TRUE(db_->put_entry("a", Entry{.node_id = 1, .kind = "folder"}));

  ASSERT_TRUE(db_->reset_sync());
  EXPECT_EQ(query("SELECT COUNT(*) FROM remote"), Rows{{"0"}});
  EXPECT_EQ(query("SELECT COUNT(*) FROM entries"), Rows{{"0"}});
  EXPECT_EQ(query("SELECT COUNT(*) FROM backup_files"), Rows{{"0"}});
  EXPECT_EQ(query("SELECT key, value FROM config ORDER BY key"),
            (Rows{{"device", "Ноутбук"}, {"email", "u@example.ru"}}));
  EXPECT_EQ(source(id), (BackupSource{.id = id,
                                      .path = "/p",
                                      .name = "p",
                                      .kind = "folder",
                                      .every_hours = 4,
                                      .state = "waiting",
                                      .message = ""}));
  EXPECT_EQ(db_->file_totals(id), (FileTotals{0, 0, 0}));
}

TEST_F(BackupTablesTest, RemovedIdsAreNeverGivenAgain) {
  const auto first = add("/p", "p");
  ASSERT_TRUE(db_->remove_source(first));
  const auto second = add("/q", "q");
  EXPECT_GT(second, first);
}

// A file written before ids were kept unique keeps its sources, their history and their file
// lists, and from then on never gives an id twice.
TEST(BackupTablesMigration, OlderFileKeepsItsRowsAndStopsReusingIds) {
  ostrel::testing::TempDir dir;
  const std::string path = (dir / "state.db").string();
  {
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
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().text;
  auto sources = (*db)->list_sources();
  ASSERT_TRUE(sources) << sources.error().text;
  EXPECT_EQ(*sources, (std::vector<BackupSource>{{.id = 1,
                                                  .path = "/a",
                                                  .name = "a",
                                                  .kind = "folder",
                                                  .every_hours = 1,
                                                  .remote_id = 10,
                                                  .last_run = 100,
                                                  .last_ok = 90,
                                                  .state = "ok",
                                                  .message = ""},
                                                 {.id = 3,
                                                  .path = "/c",
                                                  .name = "c",
                                                  .kind = "1c",
                                                  .every_hours = 24,
                                                  .last_run = 200,
                                                  .state = "error",
                                                  .message = "Диск занят"}}));
  EXPECT_EQ((*db)->load_files(3).value().at("x"),
            (BackupFile{.size = 5, .mtime = 6, .sha256 = "ab", .gone = true}));

  ASSERT_TRUE((*db)->remove_source(3));
  const auto added = (*db)->add_source("/d", "d", "folder", 1);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 4);
  ASSERT_TRUE((*db)->remove_source(*added));
  db->reset();
  // Opening it again changes nothing more.
  auto reopened = Database::open(path);
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->add_source("/e", "e", "folder", 1), 5);
  EXPECT_EQ((*reopened)->list_sources().value().size(), 2u);
}

}  // namespace
}  // namespace ostrel::store
