/*
 * Tests source management against a real store in the BackupTest fixture. add_source checks and
 * resolves a path, refuses overlaps, names sources uniquely, requests a first copy, wakes the
 * backup thread and emits a "backup" event. set_schedule, request_run, allow_mass_change and
 * remove_source change stored or in-memory state. ensure_device_name stores a name once, and
 * format_last_ok and the state record render what the user sees, including a failed read of the
 * sources table.
 */
#include "backup/sources.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "backup/source_rules.h"
#include "backup_fixture.h"
#include "store/sqlite.h"

namespace ostrel::backup {
namespace {

namespace fs = std::filesystem;
using testing::BackupTest;

// The expected refusal text, naming the source that is already being copied.
std::string overlap(const std::string& name) {
  return "Пересекается с папкой «" + name + "», она уже копируется";
}

// Folds success into the marker "<added>" so one string compares both outcomes in a case table.
std::string error_of(const Result<std::int64_t>& added) {
  return added ? std::string("<added>") : added.error().text;
}

TEST_F(BackupTest, AddRefusesInOrder) {
  const fs::path docs = folder("home/Документы");
  const fs::path sync = folder("home/Ostrel");
  folder("home/Ostrel/inner");
  testing::write_file(dir / "home/file.txt", "x");
  // With the sync folder stored, that folder and anything inside it are refused as sources.
  ASSERT_TRUE(db().settings().set(store::kFolderKey, sync.string()));

  struct Case {
    std::string path;
    std::string kind;
    std::string error;
  };
  // Checks run in a fixed order: kind first (a missing path with kind "zip" still reports the
  // kind), then existence (a blank path is trimmed to nothing), then "is a directory", then the
  // whole disk ("/tmp/.." resolves to "/"), then inside the sync folder.
  const std::vector<Case> cases = {
      {docs.string(), "zip", "Неизвестный вид копии"},
      {(dir / "nowhere").string(), "zip", "Неизвестный вид копии"},  // the kind comes first
      {(dir / "nowhere").string(), "folder", "Папка не найдена"},
      {"   ", "folder", "Папка не найдена"},
      {(dir / "home/file.txt").string(), "folder", "Это не папка"},
      {"/", "folder", "Выберите папку, а не весь диск"},
      {"/tmp/..", "1c", "Выберите папку, а не весь диск"},
      {sync.string(), "folder", "Эта папка внутри папки синхронизации и уже есть на диске"},
      {(sync / "inner").string(), "folder",
       "Эта папка внутри папки синхронизации и уже есть на диске"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(add_source(*state, {c.path, c.kind, std::nullopt})), c.error) << c.path;
  }
  // No refused add stores a source or emits an event.
  EXPECT_TRUE(db().backup().list_sources().value().empty());
  EXPECT_TRUE(events.payloads("backup").empty());

  // The parent of the sync folder is allowed; the sync folder is left out of its copies.
  EXPECT_EQ(error_of(add_source(*state, {(dir / "home").string(), "folder", std::nullopt})),
            "<added>");
}

TEST_F(BackupTest, AddRefusesOverlapNamingTheOtherSource) {
  const fs::path outer = folder("u/Документы");
  const fs::path inner = folder("u/Документы/Счета");
  const fs::path beside = folder("u/Документы2");

  ASSERT_TRUE(add_source(*state, {inner.string(), "folder", std::string("Счета фирмы")}));
  // Both a folder enclosing the existing one and the same folder again are refused, naming the
  // existing source by its given name.
  EXPECT_EQ(error_of(add_source(*state, {outer.string(), "folder", std::nullopt})),
            overlap("Счета фирмы"));
  EXPECT_EQ(error_of(add_source(*state, {inner.string(), "folder", std::nullopt})),
            overlap("Счета фирмы"));
  // A name that merely starts the same is another folder.
  EXPECT_TRUE(add_source(*state, {beside.string(), "folder", std::nullopt}));

  // The inner source was the first added in this fresh store, so it has id 1; removing it lets the
  // outer one in, after which the inner one is refused in turn, named after the outer's folder.
  ASSERT_TRUE(db().backup().remove_source(1));
  ASSERT_TRUE(add_source(*state, {outer.string(), "folder", std::nullopt}));
  EXPECT_EQ(error_of(add_source(*state, {inner.string(), "folder", std::nullopt})),
            overlap("Документы"));
}

TEST_F(BackupTest, AddNamesSourcesUniquelyWithoutCase) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> adds = {
      {"a/Отчёты", std::nullopt},
      {"b/Отчёты", std::nullopt},
      {"c/Отчёты", std::nullopt},
      {"d/x", std::string("отчёты")},
      {"e/y", std::string("  ..Архив/2024..  ")},
      {"f/z", std::string("")},
  };
  for (const auto& [path, name] : adds) {
    ASSERT_TRUE(add_source(*state, {folder(path).string(), "folder", name})) << path;
  }
  std::vector<std::string> names;
  const auto sources = db().backup().list_sources().value();
  for (const auto& s : sources) names.push_back(s.name);
  // Default names come from the folder's last component, and clashes are compared without case, so
  // the given "отчёты" becomes the fourth. A given name is cleaned by clean_name, and an empty one
  // becomes "Папка".
  EXPECT_EQ(names, (std::vector<std::string>{"Отчёты", "Отчёты (2)", "Отчёты (3)", "отчёты (4)",
                                             "Архив-2024", "Папка"}));
}

TEST_F(BackupTest, AddStoresTheCanonicalPathAndAsksForTheFirstCopy) {
  const fs::path real = folder("real/База");
  fs::create_directory_symlink(real, dir / "link");
  WakeChannel wake;
  state->set_wake_sender(wake);

  // Surrounding spaces and the trailing slash are dropped and the symlink is resolved, so the
  // stored path and the name come from the real folder.
  auto id = add_source(*state, {"  " + (dir / "link").string() + "/  ", "1c", std::nullopt});
  ASSERT_TRUE(id) << id.error().text;
  const store::BackupSource added = source(*id);
  EXPECT_EQ(added.path, real.string());
  EXPECT_EQ(added.name, "База");
  EXPECT_EQ(added.kind, store::SourceKind::one_c);
  // Kind "1c" defaults to a 24-hour schedule; a plain folder gets 1 hour.
  EXPECT_EQ(added.every_hours, 24);
  EXPECT_EQ(added.state, store::SourceState::waiting);
  EXPECT_TRUE(state->run_requested(*id));
  // Each add sends one wake signal and requests a run for the new id.
  EXPECT_EQ(wake.drain(), 1u);
  ASSERT_EQ(events.payloads("backup").size(), 1u);
  EXPECT_EQ(events.payloads("backup").back()["sources"][0]["id"], *id);

  auto folder_id = add_source(*state, {folder("plain").string(), "folder", std::nullopt});
  ASSERT_TRUE(folder_id);
  EXPECT_EQ(source(*folder_id).every_hours, 1);
}

TEST_F(BackupTest, ScheduleRemoveAndRequests) {
  const auto a = add_source(*state, {folder("a").string(), "folder", std::nullopt}).value();
  const auto b = add_source(*state, {folder("b").string(), "folder", std::nullopt}).value();
  // Clears the first-copy requests from the two adds, so the later sets show only what request_run
  // puts there.
  state->take_run_now();
  const std::size_t emitted = events.payloads("backup").size();

  // An unknown interval leaves the stored value unchanged and emits no event.
  auto refused = set_schedule(*state, a, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Такого расписания нет");
  EXPECT_EQ(source(a).every_hours, 1);
  EXPECT_EQ(events.payloads("backup").size(), emitted);
  ASSERT_TRUE(set_schedule(*state, a, 4));
  EXPECT_EQ(source(a).every_hours, 4);
  EXPECT_EQ(events.payloads("backup").size(), emitted + 1);

  request_run(*state, b);
  EXPECT_EQ(state->take_run_now(), (std::set<std::int64_t>{b}));
  // With no id, every source is requested.
  request_run(*state, std::nullopt);
  EXPECT_EQ(state->take_run_now(), (std::set<std::int64_t>{a, b}));

  // allow_mass_change also requests a run; its allowance can be taken only once.
  allow_mass_change(*state, a);
  EXPECT_TRUE(state->run_requested(a));
  EXPECT_TRUE(state->take_allowance(a));
  EXPECT_FALSE(state->take_allowance(a));

  ASSERT_TRUE(db().backup().put_file(a, "x.txt", {.size = 1, .mtime = 2, .sha256 = "00"}));
  ASSERT_TRUE(remove_source(*state, a));
  EXPECT_EQ(db().backup().list_sources().value().size(), 1u);
  EXPECT_TRUE(db().backup().load_files(a).value().empty());
  // Only set_schedule and remove_source added events here (one each); the request and allowance
  // calls emitted none. Removing a source also drops its file records.
  EXPECT_EQ(events.payloads("backup").size(), emitted + 2);
}

TEST_F(BackupTest, DeviceNameIsMadeOnceFromTheHostName) {
  // "..." cleans to the fallback "Папка"; once a name is stored, later host names are ignored.
  EXPECT_EQ(ensure_device_name(db(), "...").value(), "Папка");
  EXPECT_EQ(ensure_device_name(db(), "other-host").value(), "Папка");
  EXPECT_EQ(db().settings().get(store::kDeviceKey).value(), "Папка");

  // A stored value counts as set even when it is empty.
  ASSERT_TRUE(db().settings().set(store::kDeviceKey, ""));  // a stored empty name stays
  EXPECT_EQ(ensure_device_name(db(), "host").value(), "");
}

TEST_F(BackupTest, DeviceNameFromBytesThatAreNotUtf8) {
  // The invalid byte 0xFF becomes the UTF-8 replacement character EF BF BD, and '/' becomes '-' as
  // in clean_name.
  EXPECT_EQ(ensure_device_name(db(), "pc\xff/1").value(), "pc\xEF\xBF\xBD-1");
}

// Pins TZ to a fixed zone so local-time texts are predictable, restoring the previous value, or
// its absence, afterwards; tzset makes each change take effect.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    if (old) saved_ = old;
    setenv("TZ", "Asia/Yekaterinburg", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static std::int64_t local(int year, int month, int day, int hour, int minute) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // -1 lets mktime work out daylight saving itself.
    t.tm_isdst = -1;
    return mktime(&t);
  }
  std::optional<std::string> saved_;
};

TEST_F(LocalTime, LastOkTexts) {
  // The same calendar day gives "сегодня в"; from the next midnight on, the date is shown without
  // a year. A time too large to convert gives an empty string.
  const std::int64_t when = local(2026, 3, 1, 14, 5);
  EXPECT_EQ(format_last_ok(when, local(2026, 3, 1, 23, 59)), "сегодня в 14:05");
  EXPECT_EQ(format_last_ok(when, local(2026, 3, 2, 0, 0)), "01.03 в 14:05");
  EXPECT_EQ(format_last_ok(when, local(2027, 3, 1, 14, 5)), "01.03 в 14:05");  // a year on
  EXPECT_EQ(format_last_ok(std::numeric_limits<std::int64_t>::max(), when), "");
}

TEST_F(BackupTest, RecordKeysInOrder) {
  const auto id = add_source(*state, {folder("Фото").string(), "folder", std::nullopt}).value();
  ASSERT_TRUE(db().settings().set(store::kDeviceKey, "ноутбук"));
  ASSERT_TRUE(db().backup().put_file(id, "a", {.size = 10, .mtime = 1, .sha256 = "aa"}));
  ASSERT_TRUE(
      db().backup().put_file(id, "b", {.size = 5, .mtime = 1, .sha256 = "bb", .gone = true}));
  ASSERT_TRUE(db().backup().finish_run(id, clock.unix_seconds() - 60, store::SourceState::ok, ""));
  state->set_detail("Фото: a (1 из 1), 40%");

  const Json record = state->record();
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  // Keys keep insertion order: device, sources, detail.
  EXPECT_EQ(keys, (std::vector<std::string>{"device", "sources", "detail"}));
  EXPECT_EQ(record["device"], "ноутбук");
  EXPECT_EQ(record["detail"], "Фото: a (1 из 1), 40%");
  const Json& s = record["sources"][0];
  keys.clear();
  for (const auto& item : s.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "path", "name", "kind", "every_hours", "remote_id",
                                      "last_ok", "files", "bytes", "gone", "state", "message"}));
  EXPECT_TRUE(s["remote_id"].is_null());
  EXPECT_TRUE(s["last_ok"].get<std::string>().find(" в ") != std::string::npos);
  // Only live files are counted in files and bytes (just "a", 10 bytes); the file marked gone is
  // counted separately in gone.
  EXPECT_EQ(s["files"], 1);
  EXPECT_EQ(s["bytes"], 10);
  EXPECT_EQ(s["gone"], 1);
}

// Ids grow past removed ones rather than being reused.
TEST_F(BackupTest, RemovedSourceIdsAreNeverGivenAgain) {
  const auto first = add_source(*state, {folder("a").string(), "folder", std::nullopt}).value();
  ASSERT_TRUE(remove_source(*state, first));
  const auto second = add_source(*state, {folder("b").string(), "folder", std::nullopt}).value();
  EXPECT_GT(second, first);
}

// A list that cannot be read is not an empty list: the record says why.
TEST_F(BackupTest, RecordCarriesTheReadFailureInsteadOfNoSources) {
  ASSERT_TRUE(add_source(*state, {folder("a").string(), "folder", std::nullopt}));
  ASSERT_TRUE(db().settings().set(store::kDeviceKey, "ноутбук"));
  EXPECT_FALSE(state->record().contains("error"));

  // Renaming the table behind the state's back makes the next list read fail.
  auto raw = store::sqlite::Connection::open((dir / "state.db").string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(raw);
  ASSERT_TRUE(raw->exec("ALTER TABLE backup_sources RENAME TO hidden"));
  const Json record = state->record();
  // The record then has no sources but an "error" text that names the missing table.
  EXPECT_TRUE(record["sources"].empty());
  ASSERT_TRUE(record.contains("error"));
  EXPECT_NE(record["error"].get<std::string>().find("backup_sources"), std::string::npos)
      << record.dump();
}

}  // namespace
}  // namespace ostrel::backup
