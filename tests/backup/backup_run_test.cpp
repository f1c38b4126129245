/*
 * Runs backups of real folders in the temporary directory to an in-process devdisk, then checks
 * what landed on the disk, what was recorded in state.db, and the state and message each source
 * ends with. Each Runs test is repeated with one upload at a time and with several in flight.
 * Fault rules on the devdisk hold, cut, delay or refuse chosen requests, so that network loss,
 * stops, pauses, removals and refusals happen at known points of a run. Small classes lower the
 * thread's file capabilities or the descriptor limit for one run, and RunDecisions checks the copy
 * and gone decisions on their own, without a disk.
 */
#include "backup/backup_run.h"
#include "backup/backup_thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "backup/source_rules.h"
#include "backup/sources.h"
#include "backup_fixture.h"
#include "base/utf8.h"
#include "support/in_flight.h"
#include "support/other_user.h"
#include "support/transfer_modes.h"

namespace ostrel::backup {
namespace {

namespace fs = std::filesystem;
using devdisk::FaultRule;
using testing::BackupRunTest;
using testing::write_file;

// The folder chain that every source's copies go under: the fixed top folder, then the device name
// set in BackupRunTest::SetUp.
constexpr const char* kRoot = "Резервные копии компьютеров/рабочий-пк";

// Every run test, with one upload at a time and with several in flight.
class Runs : public BackupRunTest, public ::testing::WithParamInterface<std::size_t> {
 protected:
  void SetUp() override {
    BackupRunTest::SetUp();
    // The test parameter is stored as the transfers setting before any source exists, so every run
    // in the test uses that many uploads at once.
    ASSERT_TRUE(db().settings().set(store::kTransfersKey, std::to_string(transfers())));
  }
  std::size_t transfers() const { return GetParam(); }
  // A new source folder "src/{name}" added under `name`.
  std::int64_t add(const std::string& name) {
    const fs::path path = folder("src/" + name);
    auto id = add_source(*state, {path.string(), "folder", name});
    EXPECT_TRUE(id) << id.error().text;
    state->take_run_now();
    // Zero if adding failed; the EXPECT above has already reported the error.
    return id.value_or(0);
  }
  fs::path path_of(std::int64_t id) { return source(id).path; }
  // Each run gets its own clone of the signed-in client, taken from the current services.
  void run(std::int64_t id) { run_source(*state, client(), source(id)); }
  store::BackupFileMap files(std::int64_t id) { return db().backup().load_files(id).value(); }
  // Records the files of the source as already copied, as a run would have.
  void seed_known(std::int64_t id) {
    // Every file is recorded with its real size and mtime but a hash of "0". The next run
    // therefore sees a file as changed only when its size or mtime differs.
    for (const auto& [path, file] : walk_source(path_of(id), std::nullopt).files) {
      ASSERT_TRUE(db().backup().put_file(id, path,
                                         {.size = file.size, .mtime = file.mtime, .sha256 = "0"}));
    }
  }
  // The detail line of every backup event, in the order published; an empty string clears the
  // progress line.
  std::vector<std::string> details() const {
    std::vector<std::string> out;
    for (const Json& payload : events.payloads("backup")) out.push_back(payload["detail"]);
    return out;
  }
};

INSTANTIATE_TEST_SUITE_P(Transfers, Runs, ostrel::testing::kTransferModes,
                         ostrel::testing::transfer_mode_name);

TEST_P(Runs, FirstCopyLaysOutTheTreeAndSkipsWhatIsNotCopied) {
  const std::int64_t id = add("Документы");
  const fs::path src = path_of(id);
  write_file(src / "a.txt", "первый");
  write_file(src / "Отчёты/Март.xlsx", std::string(3000, 'm'));  // several parts
  write_file(src / "Отчёты/2024/Итог.txt", "итог");
  fs::create_directories(src / "пустая");
  // Each of these is written into the source, yet none may reach the disk or the record.
  for (const char* skipped : {"Thumbs.db", "x.tmp", "~$doc.docx", ".ostrel/state", "$RECYCLE.BIN/a",
                              "System Volume Information/b", "Отчёты/desktop.ini"}) {
    write_file(src / skipped, "skip");
  }
  write_file(dir / "outside.txt", "outside");
  // Links to a file and a folder outside the source, and a named pipe: none of them is a regular
  // file inside the source, and none is copied.
  fs::create_symlink(dir / "outside.txt", src / "link.txt");
  fs::create_directory_symlink(dir.path(), src / "link-dir");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);

  run(id);

  const store::BackupSource after = source(id);
  EXPECT_EQ(after.state, store::SourceState::ok);
  EXPECT_EQ(after.message, "");
  EXPECT_EQ(after.last_ok, clock.unix_seconds());
  EXPECT_EQ(remote_content("Документы/a.txt"), "первый");
  EXPECT_EQ(remote_content("Документы/Отчёты/Март.xlsx"), std::string(3000, 'm'));
  EXPECT_EQ(remote_content("Документы/Отчёты/2024/Итог.txt"), "итог");
  const auto own = remote(fmt::format("{}/Документы", kRoot));
  ASSERT_TRUE(own);
  EXPECT_EQ(after.remote_id, own->id);

  std::vector<std::string> names;
  const auto children = disk->children(devdisk::Tree::personal(account), own->id).value();
  for (const auto& node : children) {
    names.push_back(node.name);
  }
  std::sort(names.begin(), names.end());
  // Sorted, the only names are the two entries that hold copied files. The empty folder is not
  // created on the disk, and no link or pipe appears.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "Отчёты"}));
  EXPECT_FALSE(remote(fmt::format("{}/Документы/Отчёты/desktop.ini", kRoot)));

  const store::BackupFileMap known = files(id);
  // Three records: a.txt, Март.xlsx and Итог.txt. Nothing that was skipped is recorded.
  EXPECT_EQ(known.size(), 3u);
  EXPECT_EQ(known.at("a.txt").sha256, testing::sha256_of("первый"));
  EXPECT_EQ(known.at("a.txt").size, static_cast<std::int64_t>(std::string("первый").size()));
  // The scratch folder is removed once the run ends.
  EXPECT_FALSE(fs::exists(state->scratch_dir()));
  EXPECT_EQ(details().back(), "");
  EXPECT_EQ(events.payloads("backup").back()["sources"][0]["state"], "ok");
}

TEST_P(Runs, TouchedFileIsNotUploadedAgainAndDeletedFileStaysOnTheDisk) {
  const std::int64_t id = add("Фото");
  const fs::path src = path_of(id);
  write_file(src / "keep.jpg", "kept");
  write_file(src / "touched.jpg", "same");
  write_file(src / "deleted.jpg", "bye");
  run(id);
  ASSERT_EQ(source(id).state, store::SourceState::ok);
  const auto touched = remote(fmt::format("{}/Фото/touched.jpg", kRoot)).value();

  // Only the mtime moves, by an hour; the content is unchanged.
  fs::last_write_time(src / "touched.jpg",
                      fs::last_write_time(src / "touched.jpg") + std::chrono::hours(1));
  fs::remove(src / "deleted.jpg");
  disk->reset_counters();
  run(id);

  EXPECT_EQ(source(id).state, store::SourceState::ok);
  // The counters were reset just before, so these count only the second run: no upload and no new
  // folder.
  EXPECT_EQ(disk->request_count("POST /uploads"), 0);
  EXPECT_EQ(disk->request_count("POST /folders"), 0);  // the source's folder is known
  EXPECT_EQ(disk->versions(touched.id).value().size(), 1u);
  store::BackupFileMap known = files(id);
  struct stat info {};
  ASSERT_EQ(::stat((src / "touched.jpg").c_str(), &info), 0);
  // The recorded mtime is in nanoseconds: for example, 2 s and 5 ns are stored as 2000000005.
  EXPECT_EQ(known.at("touched.jpg").mtime,
            info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec);
  // A deleted file is only marked gone in the record; its copy on the disk stays, as the next
  // check shows.
  EXPECT_TRUE(known.at("deleted.jpg").gone);
  EXPECT_FALSE(known.at("keep.jpg").gone);
  EXPECT_EQ(remote_content("Фото/deleted.jpg"), "bye");

  // It comes back with the same content: recorded again, not uploaded.
  write_file(src / "deleted.jpg", "bye");
  // The file reappears with the same content: its gone mark is cleared and nothing is uploaded.
  run(id);
  EXPECT_FALSE(files(id).at("deleted.jpg").gone);
  EXPECT_EQ(disk->request_count("POST /uploads"), 0);
}

// The cases fix where the guard stops. With 150 live files it stops at 50 changes but not at 49;
// with 151 live files 50 changes pass; with 60 live files 59 changes stop.
TEST_P(Runs, MassChangeGuard) {
  struct Case {
    int live;
    int changed;
    bool stops;
  };
  const std::vector<Case> cases = {
      {150, 50, true}, {150, 49, false}, {151, 50, false}, {60, 59, true}};
  for (const Case& c : cases) {
    const std::int64_t id = add(fmt::format("guard-{}-{}", c.live, c.changed));
    const fs::path src = path_of(id);
    // Names are three digits wide, so f000 to f149 cover every case. "old" and "new!" differ in
    // size, so each rewrite counts as a change against the seeded records.
    for (int i = 0; i < c.live; ++i) write_file(src / fmt::format("f{:03}.txt", i), "old");
    seed_known(id);
    for (int i = 0; i < c.changed; ++i) write_file(src / fmt::format("f{:03}.txt", i), "new!");
    // Deletions never count as changes.
    fs::remove(src / fmt::format("f{:03}.txt", c.live - 1));
    disk->reset_counters();

    run(id);

    const store::BackupSource after = source(id);
    if (c.stops) {
      EXPECT_EQ(after.state, store::SourceState::warning) << c.live << "/" << c.changed;
      EXPECT_EQ(after.message,
                fmt::format("Изменено сразу {} файлов. Копия этой папки приостановлена: если это "
                            "не вы, проверьте компьютер на вирусы. Прежние версии на диске целы.",
                            c.changed));
      // A stopped run uploads nothing, does not even mark the deleted file gone, and leaves
      // last_ok empty.
      EXPECT_EQ(disk->request_count("POST /uploads"), 0);
      EXPECT_FALSE(files(id).at(fmt::format("f{:03}.txt", c.live - 1)).gone);
      EXPECT_FALSE(after.last_ok);
    } else {
      EXPECT_EQ(after.state, store::SourceState::ok) << c.live << "/" << c.changed;
      // When the guard lets the run through, exactly the changed files are uploaded; the deleted
      // one costs no upload.
      EXPECT_EQ(disk->request_count("POST /uploads"), c.changed);
    }
  }
}

TEST_P(Runs, AllowLetsOneRunPastTheGuard) {
  const std::int64_t id = add("Вирус");
  const fs::path src = path_of(id);
  for (int i = 0; i < 60; ++i) write_file(src / fmt::format("f{:02}", i), "old");
  seed_known(id);
  for (int i = 0; i < 60; ++i) write_file(src / fmt::format("f{:02}", i), "new1");
  run(id);
  ASSERT_EQ(source(id).state, store::SourceState::warning);
  // Never due by time; asked for, it meets the guard again.
  EXPECT_FALSE(is_due(source(id), false, clock.unix_seconds() + 1'000'000));
  run(id);
  ASSERT_EQ(source(id).state, store::SourceState::warning);

  // Allowing the mass change asks for a run, and one run then gets past the guard. The request is
  // used up, so the later rewrite of all 60 files to "new22", a new size, stops again.
  allow_mass_change(*state, id);
  EXPECT_TRUE(state->run_requested(id));
  run(id);
  EXPECT_EQ(source(id).state, store::SourceState::ok);
  EXPECT_FALSE(state->run_requested(id));
  EXPECT_EQ(remote_content("Вирус/f07"), "new1");

  for (int i = 0; i < 60; ++i) write_file(src / fmt::format("f{:02}", i), "new22");
  run(id);
  EXPECT_EQ(source(id).state, store::SourceState::warning);
}

TEST_P(Runs, SyncFolderInsideASourceIsLeftOut) {
  const std::int64_t id = add("Дом");
  const fs::path src = path_of(id);
  write_file(src / "mine.txt", "mine");
  write_file(src / "Ostrel/synced.txt", "synced");
  write_file(src / "Ostrel2/other.txt", "other");
  // Only the folder named Ostrel is left out; Ostrel2 starts with the same letters but is still
  // copied, so the match is by whole path component.
  ASSERT_TRUE(db().settings().set(store::kFolderKey, (src / "Ostrel").string()));
  run(id);
  EXPECT_EQ(source(id).state, store::SourceState::ok);
  const store::BackupFileMap known = files(id);
  EXPECT_TRUE(known.contains("mine.txt"));
  EXPECT_TRUE(known.contains("Ostrel2/other.txt"));
  EXPECT_FALSE(known.contains("Ostrel/synced.txt"));
  EXPECT_FALSE(remote(fmt::format("{}/Дом/Ostrel", kRoot)));

  // The sync folder moved onto the source itself: nothing is copied, everything marked gone.
  ASSERT_TRUE(db().settings().set(store::kFolderKey, src.string()));
  run(id);
  EXPECT_EQ(source(id).state, store::SourceState::ok);
  for (const auto& [path, file] : files(id)) EXPECT_TRUE(file.gone) << path;
}

TEST_P(Runs, EmptySourceGetsItsFolder) {
  const std::int64_t id = add("Пусто");
  // Even a source with no files gets its own folder on the disk, and that folder's id is stored as
  // remote_id.
  run(id);
  const store::BackupSource after = source(id);
  EXPECT_EQ(after.state, store::SourceState::ok);
  const auto own = remote(fmt::format("{}/Пусто", kRoot));
  ASSERT_TRUE(own);
  EXPECT_EQ(after.remote_id, own->id);
}

TEST_P(Runs, MissingSourceFolder) {
  const std::int64_t id = add("Флешка");
  fs::remove(path_of(id));
  run(id);
  const store::BackupSource after = source(id);
  EXPECT_EQ(after.state, store::SourceState::error);
  // A missing folder is an error, not a deletion: last_run is set while last_ok stays empty.
  EXPECT_EQ(after.message, "Папка недоступна: отключён диск или папку переместили");
  EXPECT_FALSE(after.last_ok);
  EXPECT_EQ(after.last_run, clock.unix_seconds());
}

TEST_P(Runs, NetworkDownKeepsWhatReachedTheDiskAndTheNextRunCopiesTheRest) {
  const std::int64_t id = add("Сеть");
  const fs::path src = path_of(id);
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    names.push_back(fmt::format("f{:02}.txt", i));
    write_file(src / names.back(), names.back());
  }
  // Four uploads start, held until they are in flight together; every later one loses the
  // connection.
  const auto at_once =
      std::make_shared<ostrel::testing::InFlight>(4, std::chrono::milliseconds(100));
  devdisk::FaultRule started = ostrel::testing::held("POST", "/api/v1/uploads", at_once);
  // The hold covers only the first four uploads; the cut rule below drops each later upload at
  // once, for up to 100 of them.
  started.times = 4;
  disk->add_fault(started);
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads",
                   .action = FaultRule::Action::cut,
                   .times = 100,
                   .cut_after = 0});
  run(id);
  const store::BackupSource after = source(id);
  EXPECT_EQ(after.state, store::SourceState::offline);
  EXPECT_EQ(after.message, "Нет связи с диском, повторим через 15 минут");
  EXPECT_FALSE(after.last_ok);
  std::set<std::string> recorded, on_disk;
  for (const auto& [path, file] : files(id)) recorded.insert(path);
  for (const std::string& name : names) {
    if (remote_content("Сеть/" + name) == name) on_disk.insert(name);
  }
  // Recorded exactly equals landed: a file is recorded only after its upload has reached the disk.
  EXPECT_EQ(recorded, on_disk);
  EXPECT_EQ(recorded.size(), 4u);
  if (transfers() == 1) {
    // With one at a time, the first four names in order are the ones that land.
    EXPECT_EQ(recorded, (std::set<std::string>{"f00.txt", "f01.txt", "f02.txt", "f03.txt"}));
  } else {
    EXPECT_GT(at_once->most(), 1);
  }
  EXPECT_FALSE(fs::exists(state->scratch_dir()));
  // An offline source is due again after 900 s, the 15 minutes in the message, and not one second
  // before.
  EXPECT_FALSE(is_due(after, false, clock.unix_seconds() + 899));
  EXPECT_TRUE(is_due(after, false, clock.unix_seconds() + 900));

  disk->clear_faults();
  disk->reset_counters();
  run(id);
  EXPECT_EQ(source(id).state, store::SourceState::ok);
  // The second run uploads only the 12 − 4 = 8 files that had not landed.
  EXPECT_EQ(disk->request_count("POST /uploads"), 8);
  EXPECT_EQ(files(id).size(), names.size());
  for (const std::string& name : names) EXPECT_EQ(remote_content("Сеть/" + name), name);
}

TEST_P(Runs, FilesInFlightTogetherAreAllCopiedAndRecorded) {
  const std::int64_t id = add("Много");
  const fs::path src = path_of(id);
  std::map<std::string, std::string> contents;
  for (int i = 0; i < 40; ++i) {
    // Some of several parts of 1 KiB, some empty.
    const std::string path = fmt::format("d{}/f{:02}.txt", i % 4, i);
    // Sizes are 0, 900, 1800, 2700 and 3600 bytes; with 1024-byte parts these take 0, 1, 2, 3 and
    // 4 parts.
    contents[path] =
        std::string(static_cast<std::size_t>(i % 5) * 900, static_cast<char>('a' + i % 26));
    write_file(src / path, contents[path]);
  }
  const auto at_once =
      std::make_shared<ostrel::testing::InFlight>(3, std::chrono::milliseconds(100));
  devdisk::FaultRule uploads = ostrel::testing::held("POST", "/api/v1/uploads", at_once);
  // Only the first eight uploads are held, which is enough to see overlap without slowing all 40.
  uploads.times = 8;
  disk->add_fault(uploads);

  run(id);

  EXPECT_EQ(source(id).state, store::SourceState::ok) << source(id).message;
  // Uploads overlap exactly when the mode allows more than one.
  EXPECT_EQ(at_once->most() > 1, transfers() > 1);
  const store::BackupFileMap known = files(id);
  EXPECT_EQ(known.size(), contents.size());
  for (const auto& [path, content] : contents) {
    EXPECT_EQ(remote_content("Много/" + path), content) << path;
    ASSERT_TRUE(known.contains(path)) << path;
    EXPECT_EQ(known.at(path).sha256, testing::sha256_of(content)) << path;
  }
  // Each folder made once, before the first file below it left.
  EXPECT_EQ(disk->request_count("POST /folders"), 3 + 4);
  EXPECT_EQ(disk->request_count("POST /uploads"), 40);
  EXPECT_FALSE(fs::exists(state->scratch_dir()));
}

TEST_P(Runs, DiskRefusalsEndTheRunOrSkipTheFile) {
  const std::int64_t id = add("Отказы");
  const fs::path src = path_of(id);
  write_file(src / "a.txt", "a");
  write_file(src / "b.txt", "b");

  disk->add_fault({.method = "POST", .path_glob = "/api/v1/folders", .status = 401});
  run(id);
  // A 401 while making folders ends the run as offline and asks the user to sign in.
  EXPECT_EQ(source(id).state, store::SourceState::offline);
  EXPECT_EQ(source(id).message, "Требуется вход в программу");

  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/folders",
                   .status = 500,
                   .body = R"({"detail":"Диск занят"})"});
  run(id);
  EXPECT_EQ(source(id).state, store::SourceState::error);
  // A 500 carrying a detail ends the run as an error that shows the server's text.
  EXPECT_EQ(source(id).message, "Диск занят");

  // A clash on one file skips it; the run goes on and reports it.
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads",
                   .status = 409,
                   .body = R"({"detail":"Файл уже есть"})"});
  run(id);
  // The clash meets the first upload to reach the disk: with several in flight, either file.
  const std::string refused = files(id).contains("a.txt") ? "b.txt" : "a.txt";
  if (transfers() == 1) {
    EXPECT_EQ(refused, "a.txt");
  }
  EXPECT_EQ(source(id).state, store::SourceState::error);
  EXPECT_EQ(source(id).message,
            fmt::format("Не скопировано файлов: 1. {}: Файл уже есть", refused));
  EXPECT_TRUE(source(id).last_ok);  // a partial copy still counts as a finished run
  EXPECT_EQ(files(id).size(), 1u);
  EXPECT_FALSE(files(id).contains(refused));
}

TEST_P(Runs, FileGoneBeforeItsCopyIsCountedAndTheRunGoesOn) {
  const std::int64_t id = add("Пропажа");
  const fs::path src = path_of(id);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(src / name, name);
  // The folders are made before the first upload leaves, and so before b.txt is read.
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/folders",
                   .action = FaultRule::Action::delay,
                   .on_match = [&] { fs::remove(src / "b.txt"); }});
  run(id);
  const store::BackupSource after = source(id);
  EXPECT_EQ(after.state, store::SourceState::error);
  // The message adds the system's error text for the file that vanished.
  EXPECT_EQ(after.message, "Не скопировано файлов: 1. b.txt: No such file or directory");
  EXPECT_EQ(remote_content("Пропажа/c.txt"), "c.txt");
  // The next run finds it gone and ends well.
  run(id);
  // The vanished file was never recorded, so the next run has nothing to mark and ends ok.
  EXPECT_EQ(source(id).state, store::SourceState::ok);
  EXPECT_FALSE(files(id).contains("b.txt"));
}

// Twenty files, and a run that ends (`end`) while the first upload is on its way: with one at a
// time that upload is the last; with several in flight, none starts after those that were on
// their way or being prepared.
class RunsEndingEarly : public Runs {
 protected:
  std::int64_t add_twenty(const std::string& name) {
    const std::int64_t id = add(name);
    for (int i = 0; i < 20; ++i) write_file(path_of(id) / fmt::format("f{:02}.txt", i), "x");
    return id;
  }
  // The delay rule calls end as soon as an upload reaches the disk, which makes the ending race
  // with the uploads in flight.
  void end_at_first_upload(std::function<void()> end) {
    disk->add_fault({.method = "POST",
                     .path_glob = "/api/v1/uploads",
                     .action = FaultRule::Action::delay,
                     .on_match = std::move(end)});
  }
  void expect_no_new_uploads() {
    const std::int64_t uploads = disk->request_count("POST /uploads");
    if (transfers() == 1) {
      // With one at a time, the upload that triggered the ending is the only one.
      EXPECT_EQ(uploads, 1);
    } else {
      EXPECT_GE(uploads, 1);
      // With n in flight, at most n + 1 are allowed, for example 5 when n is 4.
      EXPECT_LE(uploads, static_cast<std::int64_t>(transfers()) + 1);
    }
  }
};
INSTANTIATE_TEST_SUITE_P(Transfers, RunsEndingEarly, ostrel::testing::kTransferModes,
                         ostrel::testing::transfer_mode_name);

TEST_P(RunsEndingEarly, SourceRemovedStopsNewCopiesAndRecordsNothingMore) {
  const std::int64_t id = add_twenty("Уходит");
  // Removing the source during the run also wipes its file records; uploads that finish afterwards
  // must not write new ones.
  end_at_first_upload([&] { ASSERT_TRUE(remove_source(*state, id)); });
  run(id);
  EXPECT_TRUE(db().backup().list_sources().value().empty());
  EXPECT_TRUE(db().backup().load_files(id).value().empty());
  expect_no_new_uploads();
  EXPECT_FALSE(fs::exists(state->scratch_dir()));
  EXPECT_EQ(details().back(), "");
}

TEST_P(RunsEndingEarly, StopAtTheEndOfTheProgramLeavesTheSourceRunningWithWhatLandedRecorded) {
  const std::int64_t id = add_twenty("Конец");
  end_at_first_upload([&] { state->request_stop(); });
  run(id);
  const store::BackupSource after = source(id);
  // A stop leaves the source in the running state rather than marking it ok or failed, and last_ok
  // stays empty.
  EXPECT_EQ(after.state, store::SourceState::running);
  EXPECT_FALSE(after.last_ok);
  expect_no_new_uploads();
  // Every upload that left landed and was recorded.
  EXPECT_EQ(static_cast<std::int64_t>(files(id).size()), disk->request_count("POST /uploads"));
  EXPECT_TRUE(files(id).contains("f00.txt"));
  EXPECT_FALSE(fs::exists(state->scratch_dir()));
  EXPECT_EQ(details().back(), "");
}

TEST_P(RunsEndingEarly, TheNetworksPauseStopsNewCopiesAndAsksForTheRestOnceItEnds) {
  const std::int64_t id = add_twenty("Лимит");
  // set_held pauses copying partway through the run, as the network limit would.
  end_at_first_upload([&] { state->set_held(true); });
  run(id);
  const store::BackupSource after = source(id);
  EXPECT_EQ(after.state, store::SourceState::waiting);
  EXPECT_FALSE(after.last_ok);
  expect_no_new_uploads();
  EXPECT_EQ(static_cast<std::int64_t>(files(id).size()), disk->request_count("POST /uploads"));
  // The paused source is waiting and keeps a request to run, so the next round after the pause
  // copies the rest.
  EXPECT_TRUE(state->run_requested(id));

  // While it holds, a round copies nothing; once it ends, the rest is copied.
  disk->clear_faults();
  const std::int64_t uploads = disk->request_count("POST /uploads");
  backup_round(*state);
  // While held, a full round uploads nothing.
  EXPECT_EQ(disk->request_count("POST /uploads"), uploads);
  state->set_held(false);
  backup_round(*state);
  // Once the pause is lifted, one round copies the remaining files and all 20 are recorded.
  EXPECT_EQ(source(id).state, store::SourceState::ok);
  EXPECT_EQ(files(id).size(), 20u);
}

TEST_P(Runs, StopAskedWhileTheLastFileUploadsLetsTheRunFinish) {
  const std::int64_t id = add("Последний");
  write_file(path_of(id) / "only.txt", "один");
  // The stop arrives while the only file is uploading; the run still completes that file and ends
  // ok.
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads",
                   .action = FaultRule::Action::delay,
                   .on_match = [&] { state->request_stop(); }});
  run(id);
  const store::BackupSource after = source(id);
  EXPECT_EQ(after.state, store::SourceState::ok);
  EXPECT_EQ(after.last_ok, clock.unix_seconds());
  EXPECT_TRUE(files(id).contains("only.txt"));
}

// The 12 files are a1.txt and a2.txt, Март.xlsx, and Я1.txt to Я9.txt.
TEST_P(Runs, ProgressDetail) {
  clock.step_ms = 500;  // every reading is past the 0.4 s limit
  const std::int64_t id = add("Документы");
  const fs::path src = path_of(id);
  write_file(src / "a1.txt", "1");
  write_file(src / "a2.txt", "2");
  write_file(src / "Отчёты/Март.xlsx", std::string(5 * 1024, 'x'));  // five parts of 1 KiB
  for (int i = 1; i <= 9; ++i) write_file(src / fmt::format("Отчёты/Я{}.txt", i), "я");
  run(id);
  ASSERT_EQ(source(id).state, store::SourceState::ok);
  const std::vector<std::string> seen = details();
  EXPECT_EQ(seen.back(), "");
  if (transfers() == 1) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Документы: Отчёты/Март.xlsx (3 из 12), 40%"),
              seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Документы: Отчёты/Я9.txt (12 из 12), 100%"),
              seen.end());
  }
  // With several in flight, the line names whichever moved last, readings of the clock taken
  // on several threads may drop some, and every text keeps its form and its file's place.
  std::map<std::string, int> place = {{"a1.txt", 1}, {"a2.txt", 2}, {"Отчёты/Март.xlsx", 3}};
  // A file's number in the count is its place in the order the run copies them: a1.txt is 1,
  // a2.txt is 2, Март.xlsx is 3, and Я1.txt to Я9.txt are 4 to 12.
  for (int i = 1; i <= 9; ++i) place[fmt::format("Отчёты/Я{}.txt", i)] = 3 + i;
  const std::regex form(R"(Документы: (.+) \((\d+) из 12\), (\d+)%)");
  int shown = 0;
  for (const std::string& detail : seen) {
    if (detail.empty()) continue;
    std::smatch parts;
    // Every non-empty detail must match the fixed form exactly, whichever thread published it.
    ASSERT_TRUE(std::regex_match(detail, parts, form)) << detail;
    ASSERT_TRUE(place.contains(parts[1])) << detail;
    EXPECT_EQ(std::stoi(parts[2]), place.at(parts[1])) << detail;
    EXPECT_LE(std::stoi(parts[3]), 100) << detail;
    ++shown;
  }
  EXPECT_GT(shown, 0);
}

// With a clock that never moves, all 20 files fall into a single interval, so only one non-empty
// detail is published.
TEST_P(Runs, ProgressIsPublishedAtMostOncePerIntervalAcrossFiles) {
  clock.step_ms = 0;  // the run takes no time: one interval
  const std::int64_t id = add("Документы");
  for (int i = 1; i <= 20; ++i) write_file(path_of(id) / fmt::format("{}.txt", i), "x");
  run(id);
  ASSERT_EQ(source(id).state, store::SourceState::ok);
  const std::vector<std::string> seen = details();
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& d) { return !d.empty(); }), 1)
      << fmt::format("{}", fmt::join(seen, " | "));
}

// Root reads every folder whatever its permissions; without these two capabilities the calling
// thread is held to them like any user. Capabilities belong to one thread, so the devdisk's
// threads keep theirs.
class HeldToPermissions {
 public:
  HeldToPermissions() {
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, lowered);
  }
  ~HeldToPermissions() { ::syscall(SYS_capset, &header_, saved_); }
  HeldToPermissions(const HeldToPermissions&) = delete;
  HeldToPermissions& operator=(const HeldToPermissions&) = delete;

 private:
  // Version 3 takes two data words; pid 0 means the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

// The process may open only `spare` descriptors more than it holds now.
class FewDescriptors {
 public:
  explicit FewDescriptors(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int open = 0;
    // The count includes the descriptor the directory iterator itself holds open.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      (void)entry;
      ++open;
    }
    rlimit lowered = saved_;
    // Only the soft limit is lowered; the hard limit stays, so the destructor can raise it back.
    lowered.rlim_cur = static_cast<rlim_t>(open + spare);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~FewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  FewDescriptors(const FewDescriptors&) = delete;
  FewDescriptors& operator=(const FewDescriptors&) = delete;

 private:
  rlimit saved_{};
};

// Names as the disk sees them in the source's folder, with their contents.
std::map<std::string, std::string> remote_files(devdisk::Server& disk, devdisk::Id account,
                                                std::int64_t folder) {
  std::map<std::string, std::string> out;
  const auto children = disk.children(devdisk::Tree::personal(account), folder).value();
  for (const auto& node : children) {
    // A folder has no content, so it shows as "<folder>".
    out[node.name] = disk.content(node.id).value_or("<folder>");
  }
  return out;
}

TEST_P(Runs, NamesThatAreNotUtf8KeepTheirOwnCopiesAndFitTheDisk) {
  const std::int64_t id = add("Имена");
  const fs::path src = path_of(id);
  // The two invalid names and the third, valid one would all turn into the same bytes if repaired
  // naively, yet each must keep its own copy.
  write_file(src / "bad\xff.txt", "ff");
  write_file(src / "bad\xfe.txt", "fe");
  write_file(src / "bad\xEF\xBF\xBD.txt", "valid");  // already spelled with U+FFFD
  // A hundred letters in a legacy single-byte Cyrillic encoding: 104 bytes, 304 once repaired.
  std::string legacy;
  for (int i = 0; i < 100; ++i) legacy.push_back(static_cast<char>(0xC0 + i % 32));
  write_file(src / (legacy + ".txt"), "legacy");
  write_file(src / "\xF0\x9F\x98\x80.txt", "after");  // sorted after all the others
  write_file(src / "папка\xff/in.txt", "inside");

  run(id);

  const store::BackupSource after = source(id);
  EXPECT_EQ(after.state, store::SourceState::ok) << after.message;
  ASSERT_TRUE(after.remote_id);
  const auto copies = remote_files(*disk, account, *after.remote_id);
  std::multiset<std::string> contents;
  for (const auto& [name, content] : copies) {
    // Every name is at most 255 bytes and valid UTF-8, so the 304-byte repaired legacy name must
    // have been shortened.
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_EQ(to_valid_utf8(name), name);
    contents.insert(content);
  }
  // Six entries: the five top-level files plus the folder whose name was repaired.
  EXPECT_EQ(contents,
            (std::multiset<std::string>{"ff", "fe", "valid", "legacy", "after", "<folder>"}));
  // The name that was already valid keeps its spelling, so it is the repaired names that get
  // distinct spellings.
  EXPECT_EQ(copies.at("bad\xEF\xBF\xBD.txt"), "valid");  // a valid name is kept as it is
  EXPECT_EQ(copies.at("\xF0\x9F\x98\x80.txt"), "after");
  // Six records: the five top-level files plus in.txt inside the repaired folder.
  EXPECT_EQ(files(id).size(), 6u);

  // The next run finds the same names and copies nothing again.
  disk->reset_counters();
  run(id);
  EXPECT_EQ(source(id).state, store::SourceState::ok);
  // Repeating the run gives the same repaired names, so they match the records and nothing is
  // uploaded.
  EXPECT_EQ(disk->request_count("POST /uploads"), 0);
}

TEST_P(Runs, NameTheDiskRefusesIsCountedAndTheRunGoesOn) {
  const std::int64_t id = add("Отказ имени");
  const fs::path src = path_of(id);
  for (const char* name : {"a.txt", "b.txt", "c/d.txt"}) write_file(src / name, name);
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads",
                   .status = 400,
                   .body = R"({"detail":"Недопустимое имя"})"});
  run(id);
  // The refusal meets the first upload to reach the disk: with several in flight, any file.
  const store::BackupFileMap known = files(id);
  std::vector<std::string> refused;
  for (const char* name : {"a.txt", "b.txt", "c/d.txt"}) {
    if (!known.contains(name)) refused.push_back(name);
  }
  // A 400 on one upload skips only that file; the other two are copied and recorded.
  ASSERT_EQ(refused.size(), 1u);
  if (transfers() == 1) {
    EXPECT_EQ(refused[0], "a.txt");
  }
  const store::BackupSource after = source(id);
  EXPECT_EQ(after.state, store::SourceState::error);
  EXPECT_EQ(after.message,
            fmt::format("Не скопировано файлов: 1. {}: Недопустимое имя", refused[0]));
  // The run still counts as finished: last_ok is set despite the error.
  EXPECT_TRUE(after.last_ok);
}

TEST_P(Runs, FolderThatCannotBeReadIsNotADeletion) {
  const std::int64_t id = add("Закрытая");
  const fs::path src = path_of(id);
  write_file(src / "closed/x.txt", "x");
  write_file(src / "closed/deeper/y.txt", "y");
  write_file(src / "open/z.txt", "z");
  run(id);
  ASSERT_EQ(source(id).state, store::SourceState::ok);

  write_file(src / "open/z.txt", "zz");
  // Root would read the folder anyway, so HeldToPermissions below drops the override capabilities
  // for the run.
  fs::permissions(src / "closed", fs::perms::none);
  {
    HeldToPermissions held;
    run(id);
  }
  fs::permissions(src / "closed", fs::perms::owner_all);

  const store::BackupSource after = source(id);
  EXPECT_EQ(after.state, store::SourceState::error);
  EXPECT_NE(after.message.find("closed"), std::string::npos) << after.message;
  EXPECT_NE(after.message.find("Не прочитано папок: 1"), std::string::npos) << after.message;
  const store::BackupFileMap known = files(id);
  // Files in the unreadable folder are not marked gone, because the walk could not see them, not
  // because they were deleted.
  EXPECT_FALSE(known.at("closed/x.txt").gone);
  EXPECT_FALSE(known.at("closed/deeper/y.txt").gone);
  EXPECT_EQ(known.at("open/z.txt").sha256, testing::sha256_of("zz"));
  // The rest of the source is still copied: the changed z.txt goes up with its new content.
  EXPECT_EQ(remote_content("Закрытая/open/z.txt"), "zz");

  // Readable again: the next run ends well and nothing was lost.
  run(id);
  EXPECT_EQ(source(id).state, store::SourceState::ok);
  // Three live records: nothing in the closed folder was lost.
  EXPECT_EQ(live_files(files(id)), 3);
}

TEST_P(Runs, DeepTreeIsWalkedWithoutADescriptorPerLevel) {
  const std::int64_t id = add("Глубоко");
  const fs::path src = path_of(id);
  std::string deep;
  // 200 levels of "d/", while only 64 spare descriptors are allowed: a walk that kept one open per
  // level would run out.
  for (int i = 0; i < 200; ++i) deep += "d/";
  write_file(src / (deep + "bottom.txt"), "дно");
  write_file(src / "top.txt", "верх");
  {
    FewDescriptors few(64);
    run(id);
  }
  const store::BackupSource after = source(id);
  EXPECT_EQ(after.state, store::SourceState::ok) << after.message;
  EXPECT_TRUE(files(id).contains(deep + "bottom.txt"));
  EXPECT_TRUE(files(id).contains("top.txt"));
}

TEST_P(Runs, SourceReplacedByALinkOrAnotherFolderIsNotCopied) {
  const std::int64_t id = add("Подмена");
  const fs::path src = path_of(id);
  write_file(src / "own.txt", "своё");
  run(id);
  ASSERT_EQ(source(id).state, store::SourceState::ok);

  const fs::path elsewhere = folder("elsewhere");
  write_file(elsewhere / "secret.txt", "чужое");
  // The real folder is moved aside. It is first replaced by a link and then by a copy of a
  // different folder, both at the same path.
  fs::rename(src, dir / "moved");
  for (const bool as_link : {true, false}) {
    SCOPED_TRACE(as_link ? "link" : "another folder");
    if (as_link) {
      fs::create_directory_symlink(elsewhere, src);
    } else {
      // remove() deletes the link itself, not the folder it points to.
      fs::remove(src);
      fs::copy(elsewhere, src);
    }
    run(id);
    const store::BackupSource after = source(id);
    EXPECT_EQ(after.state, store::SourceState::error);
    EXPECT_EQ(after.message, "Папка недоступна: отключён диск или папку переместили");
    EXPECT_FALSE(files(id).at("own.txt").gone);
    EXPECT_FALSE(files(id).contains("secret.txt"));
    // The other folder's file is never uploaded, and own.txt keeps its record.
    EXPECT_EQ(remote_content("Подмена/secret.txt"), "<none>");
  }
  fs::remove_all(src);
  // With the original folder back in place, the run is ok again.
  fs::rename(dir / "moved", src);
  run(id);
  EXPECT_EQ(source(id).state, store::SourceState::ok);
}

TEST_P(Runs, RemovalTheDatabaseRefusesLeavesTheSourceCopying) {
  const std::int64_t id = add("Остаётся");
  write_file(path_of(id) / "a.txt", "a");
  // Another connection makes the removal fail for a moment.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "state.db").c_str(), &raw), SQLITE_OK);
  // The trigger aborts every delete on backup_sources, so remove_source fails. It is dropped
  // before the run.
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TRIGGER keep BEFORE DELETE ON backup_sources "
                         "BEGIN SELECT RAISE(ABORT, 'занято'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_FALSE(remove_source(*state, id));
  ASSERT_EQ(sqlite3_exec(raw, "DROP TRIGGER keep", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);

  run(id);
  // A removal that failed leaves the source in place, and it is copied as usual.
  EXPECT_EQ(source(id).state, store::SourceState::ok) << source(id).message;
  EXPECT_EQ(remote_content("Остаётся/a.txt"), "a");
  EXPECT_TRUE(files(id).contains("a.txt"));
}

class LargeParts : public Runs {
 protected:
  devdisk::Options disk_options() const override {
    // 64 MiB parts, so each file in these tests fits in a single part.
    return {.part_size = 64 << 20, .kdf_iterations = 1000};
  }
};
INSTANTIATE_TEST_SUITE_P(Transfers, LargeParts, ostrel::testing::kTransferModes,
                         ostrel::testing::transfer_mode_name);

TEST_P(LargeParts, FileGrowingDuringItsCopyIsCopiedAtTheSizeItHadWhenOpened) {
  const std::int64_t id = add("Растёт");
  const fs::path src = path_of(id);
  // 4 MiB first; then the writer appends 64 KiB at a time, up to 512 pieces or 32 MiB, until the
  // run ends.
  write_file(src / "log.bin", std::string(4 << 20, 'a'));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::ofstream out(src / "log.bin", std::ios::binary | std::ios::app);
    const std::string piece(64 << 10, 'b');
    for (int i = 0; i < 512 && !done; ++i) out.write(piece.data(), piece.size()).flush();
  });
  run(id);
  done = true;
  writer.join();

  ASSERT_EQ(source(id).state, store::SourceState::ok) << source(id).message;
  const store::BackupFile record = files(id).at("log.bin");
  const std::string copy = remote_content("Растёт/log.bin");
  // Whatever the file grew to, the copy's size and hash match the record, so both come from the
  // same read of the file.
  EXPECT_EQ(static_cast<std::int64_t>(copy.size()), record.size);
  EXPECT_EQ(testing::sha256_of(copy), record.sha256);
}

TEST_P(LargeParts, FileRewrittenAfterItsSnapshotIsCopiedAsItWasRead) {
  // Small snapshots and large ones are made differently.
  for (const std::size_t size : {std::size_t{100}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const std::int64_t id = add(fmt::format("Снимок-{}", size));
    const fs::path file = path_of(id) / "doc.bin";
    const std::string before(size, 'a');
    write_file(file, before);
    // When the upload reaches the disk, the file is rewritten longer and with other bytes, after
    // its snapshot has been taken.
    disk->add_fault({.method = "POST",
                     .path_glob = "/api/v1/uploads",
                     .action = FaultRule::Action::delay,
                     .on_match = [&] { write_file(file, std::string(size + 10, 'b')); }});
    run(id);
    ASSERT_EQ(source(id).state, store::SourceState::ok) << source(id).message;
    // The disk gets the original bytes, and the record's hash matches them.
    EXPECT_EQ(remote_content(fmt::format("Снимок-{}/doc.bin", size)), before);
    EXPECT_EQ(files(id).at("doc.bin").sha256, testing::sha256_of(before));
  }
}

// A large file is uploaded from a snapshot in the scratch folder: while it uploads, another
// local user can neither list that folder nor read the snapshot, whatever the umask.
TEST_P(LargeParts, TheSnapshotBeingUploadedIsTheUsersAlone) {
  // The test runs with a permissive umask and with none, so the modes must not depend on the
  // umask.
  for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
    SCOPED_TRACE(fmt::format("umask {:03o}", mask));
    const std::int64_t id = add(fmt::format("Секреты-{:o}", mask));
    write_file(path_of(id) / "keys.bin", std::string(5 << 20, 'k'));
    // The data folder as an earlier release left it, open to the way in.
    fs::create_directories(dir / "data");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "data").c_str(), 0755);
    const fs::path scratch = state->scratch_dir();
    std::string scratch_mode, snapshot_mode;
    int list_error = 0, read_error = 0;
    disk->add_fault({.method = "POST",
                     .path_glob = "/api/v1/uploads",
                     .action = FaultRule::Action::delay,
                     .on_match = [&] {
                       // The one file there: the snapshot being uploaded.
                       fs::path snapshot;
                       // The last entry is taken as the snapshot; the scratch folder is expected
                       // to hold only that file.
                       for (const auto& entry : fs::directory_iterator(scratch)) {
                         snapshot = entry.path();
                       }
                       scratch_mode = ostrel::testing::mode_of(scratch);
                       snapshot_mode = ostrel::testing::mode_of(snapshot);
                       // The modes are always checked; opening as another user is tried only where
                       // the process can switch users.
                       if (!ostrel::testing::can_act_as_other_user()) return;
                       list_error = ostrel::testing::errno_as_other_user(
                           [&] { return ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY); });
                       read_error = ostrel::testing::errno_as_other_user(
                           [&] { return ::open(snapshot.c_str(), O_RDONLY); });
                     }});
    {
      ostrel::testing::UmaskFor umask(mask);
      run(id);
    }
    ASSERT_EQ(source(id).state, store::SourceState::ok) << source(id).message;
    // 700 for the folder and 600 for the snapshot, under both umasks.
    EXPECT_EQ(scratch_mode, "700");
    EXPECT_EQ(snapshot_mode, "600");
    if (ostrel::testing::can_act_as_other_user()) {
      EXPECT_EQ(list_error, EACCES);
      EXPECT_EQ(read_error, EACCES);
    }
  }
}

TEST_P(Runs, SourceAddedWhileARemovedOneIsCopiedGetsItsOwnId) {
  const std::int64_t id = add("Старая");
  const fs::path src = path_of(id);
  for (const char* name : {"a.txt", "b.txt"}) write_file(src / name, name);
  std::int64_t added = 0;
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads",
                   .action = FaultRule::Action::delay,
                   .on_match = [&] {
                     // The source is removed and a new one is added while the old source's upload
                     // is in flight.
                     ASSERT_TRUE(remove_source(*state, id));
                     added = add("Новая");
                   }});
  run(id);
  // The new source gets an id of its own, and the old run's results never attach to it: it stays
  // waiting, with no last_ok and no file records.
  EXPECT_NE(added, id);
  const store::BackupSource fresh = source(added);
  EXPECT_EQ(fresh.state, store::SourceState::waiting);
  EXPECT_FALSE(fresh.last_ok);
  EXPECT_TRUE(files(added).empty());
}

// back reappeared and is copied again; resized differs in size and retimed in mtime. In the sorted
// result "new-b" comes before "new/a" because '-' (0x2D) is below '/' (0x2F).
TEST(RunDecisions, CopyListAndGoneMarks) {
  const store::BackupFileMap known = {
      {"same", {.size = 1, .mtime = 10, .sha256 = "s"}},
      {"resized", {.size = 1, .mtime = 10, .sha256 = "s"}},
      {"retimed", {.size = 1, .mtime = 10, .sha256 = "s"}},
      {"back", {.size = 1, .mtime = 10, .sha256 = "s", .gone = true}},
      {"deleted", {.size = 1, .mtime = 10, .sha256 = "s"}},
      {"long-gone", {.size = 1, .mtime = 10, .sha256 = "s", .gone = true}},
  };
  // The first two fields of each entry, size and mtime, are compared with the known size and
  // mtime.
  const ScanMap scan = {
      {"same", {1, 10, "same"}},  {"resized", {2, 10, "resized"}}, {"retimed", {1, 11, "retimed"}},
      {"back", {1, 10, "back"}},  {"new", {0, 0, "new"}},          {"new/a", {0, 0, "new/a"}},
      {"new-b", {0, 0, "new-b"}},
  };
  EXPECT_EQ(copy_list(known, scan),
            (std::vector<std::string>{"back", "new", "new-b", "new/a", "resized", "retimed"}));
  // Only deleted is newly gone; long-gone already carries its mark.
  EXPECT_EQ(gone_list(known, scan), std::vector<std::string>{"deleted"});
  // Six known entries minus the two marked gone gives 4 live.
  EXPECT_EQ(live_files(known), 4);
  EXPECT_EQ(changed_files(known, scan), 2);
  // Changes count only resized and retimed files: new and returning files do not count, and an
  // empty scan, where everything is a deletion, gives 0.
  EXPECT_EQ(changed_files(known, {}), 0);
}

}  // namespace
}  // namespace ostrel::backup
