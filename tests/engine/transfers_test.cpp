// Downloads, uploads, conflict copies and the trash against a real ostrel-devdisk.
#include "engine/transfers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fmt/format.h>

#include <regex>

#include "api/session.h"
#include "base/file_facts.h"
#include "engine/conflict_name.h"
#include "transfer_fixture.h"

namespace ostrel::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devdisk::FaultRule;
using testing::read_file;
using testing::sha256_of;
using testing::TransferTest;
using testing::write_file;

class Transfers : public TransferTest {
 protected:
  // The file at `path` as a decision would see it now (none: nothing there).
  std::optional<FileIdentity> seen(const PassContext& pass, std::string_view path) {
    return pass.dir().stat(path).value();
  }
  HashedFile hashed(const PassContext& pass, std::string_view path) {
    return hash_file(pass.dir(), path).value();
  }
};

TEST_F(Transfers, DownloadWithAndWithoutVersion) {
  const auto first = disk->put_file(tree(), std::nullopt, "a.txt", "first").value();
  const auto second = disk->put_file(tree(), std::nullopt, "a.txt", "second!").value();
  ASSERT_EQ(first.node_id, second.node_id);
  auto pass = make_pass();

  // An older version by its id; the hash comes from the file when the server gave none.
  RemoteItem older = remote_item(first.node_id);
  older.version_id = first.version_id;
  older.size = 5;
  older.sha256.reset();
  ASSERT_TRUE(download(*pass, "docs/a.txt", older, std::nullopt));
  EXPECT_EQ(read_file(root / "docs" / "a.txt"), "first");
  const FileIdentity facts = seen(*pass, "docs/a.txt").value();
  EXPECT_EQ(entry("docs/a.txt"), (store::Entry{.node_id = first.node_id,
                                               .kind = NodeKind::file,
                                               .version_id = first.version_id,
                                               .sha256 = sha256_of("first"),
                                               .size = 5,
                                               .mtime = facts.mtime}));

  // Without a version: the current content, recorded under the server's hash it matches.
  RemoteItem current = remote_item(first.node_id);
  current.version_id.reset();
  ASSERT_TRUE(download(*pass, "docs/a.txt", current, seen(*pass, "docs/a.txt")));
  EXPECT_EQ(read_file(root / "docs" / "a.txt"), "second!");
  EXPECT_EQ(entry("docs/a.txt")->version_id, std::nullopt);
  EXPECT_EQ(entry("docs/a.txt")->sha256, sha256_of("second!"));

  EXPECT_EQ(disk->request_count("GET /nodes/{}/download"), 2);
  EXPECT_TRUE(fs::is_empty(root / ".ostrel" / "tmp"));  // both renamed into place
}

TEST_F(Transfers, RefusedOrBrokenDownloadLeavesTheOldFileAndNoTemporaryFile) {
  const std::string content(100'000, 'n');
  const auto written = disk->put_file(tree(), std::nullopt, "big.bin", content).value();
  write_file(root / "big.bin", "old");
  auto pass = make_pass();
  const auto old = seen(*pass, "big.bin");

  RemoteItem gone = remote_item(written.node_id);
  gone.id = 987654;
  auto refused = download(*pass, "big.bin", gone, old);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), SyncError::Kind::Server);
  EXPECT_EQ(read_file(root / "big.bin"), "old");
  EXPECT_FALSE(
      fs::exists(root / ".ostrel" / "tmp" / fmt::format("987654-{}.part", written.version_id)));

  disk->add_fault({.method = "GET",
                   .path_glob = "/api/v1/nodes/*/download",
                   .action = FaultRule::Action::cut,
                   .cut_after = 40'000});
  auto cut = download(*pass, "big.bin", remote_item(written.node_id), old);
  ASSERT_FALSE(cut);
  // Network: the sync loop shows it as offline.
  EXPECT_EQ(cut.error().kind(), SyncError::Kind::Network);
  EXPECT_EQ(read_file(root / "big.bin"), "old");
  // The partial body gives its space back at once.
  EXPECT_TRUE(fs::is_empty(root / ".ostrel" / "tmp"));
  EXPECT_EQ(entry("big.bin"), std::nullopt);

  ASSERT_TRUE(download(*pass, "big.bin", remote_item(written.node_id), old));
  EXPECT_EQ(read_file(root / "big.bin"), content);
  EXPECT_TRUE(fs::is_empty(root / ".ostrel" / "tmp"));
}

TEST_F(Transfers, UploadsNewFilesAndVersionsWithTheirParents) {
  write_file(root / "a" / "b" / "empty.txt", "");
  auto pass = make_pass();
  ASSERT_TRUE(upload(*pass, "a/b/empty.txt", hashed(*pass, "a/b/empty.txt"), std::nullopt, true));

  // The missing folders were made from the top down, with entries and folder ids.
  const auto a = disk->find_path(tree(), "a").value().value();
  const auto b = disk->find_path(tree(), "a/b").value().value();
  EXPECT_EQ(b.parent_id, a.id);
  EXPECT_EQ(pass->folder_ids().at("a"), a.id);
  EXPECT_EQ(pass->folder_ids().at("a/b"), b.id);
  EXPECT_EQ(entry("a"), (store::Entry{.node_id = a.id, .kind = NodeKind::folder}));
  EXPECT_EQ(entry("a/b"), (store::Entry{.node_id = b.id, .kind = NodeKind::folder}));

  // An empty file: no part at all, straight to completion.
  const auto empty = disk->find_path(tree(), "a/b/empty.txt").value().value();
  EXPECT_EQ(disk->content(empty.id).value(), "");
  EXPECT_EQ(disk->request_count("PUT /uploads/{}/parts/{}"), 0);
  const auto recorded = entry("a/b/empty.txt");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->node_id, empty.id);
  EXPECT_EQ(recorded->version_id, empty.version_id);
  EXPECT_EQ(recorded->sha256, sha256_of(""));

  // A new version in three parts, based on the recorded one.
  const std::string content(2500, 'v');
  write_file(root / "a" / "b" / "empty.txt", content);
  const HashedFile second = hashed(*pass, "a/b/empty.txt");
  ASSERT_TRUE(upload(*pass, "a/b/empty.txt", second, recorded->version_id, false));
  EXPECT_EQ(disk->content(empty.id).value(), content);
  EXPECT_EQ(disk->request_count("PUT /uploads/{}/parts/{}"), 3);
  EXPECT_EQ(disk->request_count("POST /folders"), 2);  // the known parents were not asked again
  const auto updated = entry("a/b/empty.txt");
  EXPECT_EQ(updated->node_id, empty.id);
  EXPECT_EQ(updated->version_id, disk->node(empty.id).value()->version_id);
  EXPECT_EQ(updated->size, 2500);

  // A stale base version is a Conflict for the pass to decide on.
  auto stale = upload(*pass, "a/b/empty.txt", second, recorded->version_id, false);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), SyncError::Kind::Conflict);
}

TEST_F(Transfers, SlowTransfersOutlastTheTotalLimitWhileTheyMove) {
  // A device whose ordinary calls may take one second at most.
  auto login = api::device_login(disk->url(), {"alice@example.com", "password1", {}, "slow-pc"});
  ASSERT_TRUE(login);
  client = api::ApiClient::create(disk->url(), login->token,
                                  api::HttpSettings{.connect_timeout = 15s, .total_timeout = 1s})
               .value();
  const std::string content(100'000, 'd');
  const auto written = disk->put_file(tree(), std::nullopt, "big.bin", content).value();
  auto pass = make_pass();

  // A download that keeps coming for two seconds.
  disk->add_fault({.method = "GET",
                   .path_glob = "/api/v1/nodes/*/download",
                   .action = FaultRule::Action::slow,
                   .delay_ms = 500,
                   .piece_bytes = 20'000});
  auto downloaded = download(*pass, "big.bin", remote_item(written.node_id), std::nullopt);
  ASSERT_TRUE(downloaded) << downloaded.error().display_text();
  EXPECT_EQ(read_file(root / "big.bin"), content);

  // A part the disk takes two seconds to accept.
  write_file(root / "up.bin", std::string(3000, 'u'));
  disk->add_fault({.method = "PUT",
                   .path_glob = "/api/v1/uploads/*/parts/1",
                   .action = FaultRule::Action::delay,
                   .delay_ms = 2000});
  auto uploaded = upload(*pass, "up.bin", hashed(*pass, "up.bin"), std::nullopt, true);
  ASSERT_TRUE(uploaded) << uploaded.error().display_text();
  EXPECT_NE(entry("up.bin"), std::nullopt);

  // An ordinary call still ends at the limit.
  write_file(root / "late.bin", "late");
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads",
                   .action = FaultRule::Action::delay,
                   .delay_ms = 2000});
  auto late = upload(*pass, "late.bin", hashed(*pass, "late.bin"), std::nullopt, true);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), SyncError::Kind::Network);
}

TEST_F(Transfers, FailedCompletionIsAbortedOnce) {
  write_file(root / "f.txt", "content");
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads/*/complete",
                   .action = FaultRule::Action::status,
                   .status = 500,
                   .body = R"({"detail": "Хранилище недоступно"})"});
  auto pass = make_pass();
  auto result = upload(*pass, "f.txt", hashed(*pass, "f.txt"), std::nullopt, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), SyncError(api::ApiError::server("Хранилище недоступно")));
  EXPECT_EQ(disk->request_count("DELETE /uploads/{}"), 1);
  EXPECT_EQ(disk->find_path(tree(), "f.txt").value(), std::nullopt);
  EXPECT_EQ(entry("f.txt"), std::nullopt);
}

TEST_F(Transfers, SkippedUploadsSucceedWithoutTrace) {
  write_file(root / "f.txt", "content");
  // Refused by the server.
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads",
                   .action = FaultRule::Action::status,
                   .status = 403,
                   .body = R"({"detail": "Только чтение"})"});
  auto pass = make_pass();
  EXPECT_TRUE(upload(*pass, "f.txt", hashed(*pass, "f.txt"), std::nullopt, true));
  EXPECT_EQ(entry("f.txt"), std::nullopt);

  // Not allowed by the scope rule: nothing is even asked.
  disk->reset_counters();
  auto company = make_pass(Scope::company_readonly);
  EXPECT_TRUE(upload(*company, "f.txt", hashed(*company, "f.txt"), std::nullopt, true));
  EXPECT_EQ(disk->request_count("POST /uploads"), 0);
}

TEST_F(Transfers, PausedTransfersSendNothing) {
  const auto written = disk->put_file(tree(), std::nullopt, "a.txt", "a").value();
  write_file(root / "b.txt", "b");
  auto pass = make_pass();
  shared->paused = true;
  EXPECT_EQ(download(*pass, "a.txt", remote_item(written.node_id), std::nullopt).error(),
            SyncError::paused());
  EXPECT_EQ(upload(*pass, "b.txt", hashed(*pass, "b.txt"), std::nullopt, true).error(),
            SyncError::paused());
  EXPECT_EQ(disk->request_count("GET /nodes/{}/download"), 0);
  EXPECT_EQ(disk->request_count("POST /uploads"), 0);
  EXPECT_FALSE(fs::exists(root / "a.txt"));
}

// A request to stop the cycle (a new sync folder, a sign-out) does not wait for a long upload:
// it stops at the next part, completes nothing and records nothing.
TEST_F(Transfers, AnUploadStopsAtTheNextPartWhenTheCycleIsToStop) {
  write_file(root / "big.bin", std::string(10 * 1024, 'u'));  // ten parts of 1 KiB
  auto pass = make_pass();
  disk->add_fault({.method = "PUT",
                   .path_glob = "/api/v1/uploads/*/parts/1",
                   .action = devdisk::FaultRule::Action::delay,
                   .on_match = [this] { shared->stop_requested = 1; }});
  EXPECT_EQ(upload(*pass, "big.bin", hashed(*pass, "big.bin"), std::nullopt, true).error(),
            SyncError::paused());
  EXPECT_EQ(disk->request_count("PUT /uploads/{}/parts/{}"), 2);
  EXPECT_EQ(disk->request_count("POST /uploads/{}/complete"), 0);
  EXPECT_EQ(disk->find_path(tree(), "big.bin").value(), std::nullopt);
  EXPECT_EQ(entry("big.bin"), std::nullopt);
}

TEST_F(Transfers, CheckDownloadHashesAndCleansUp) {
  const auto written = disk->put_file(tree(), std::nullopt, "a.txt", "remote text").value();
  auto pass = make_pass();
  auto hash = check_download(*pass, "a.txt", remote_item(written.node_id));
  ASSERT_TRUE(hash) << hash.error().display_text();
  EXPECT_EQ(*hash, sha256_of("remote text"));
  EXPECT_TRUE(fs::is_empty(root / ".ostrel" / "tmp"));
  EXPECT_FALSE(fs::exists(root / "a.txt"));

  // A body that breaks off leaves no check file either.
  disk->add_fault({.method = "GET",
                   .path_glob = "/api/v1/nodes/*/download",
                   .action = FaultRule::Action::cut,
                   .cut_after = 3});
  EXPECT_FALSE(check_download(*pass, "a.txt", remote_item(written.node_id)));
  EXPECT_TRUE(fs::is_empty(root / ".ostrel" / "tmp"));
}

TEST_F(Transfers, ABodyUnlikeTheAnnouncedNodeIsNeitherPlacedNorRecorded) {
  const std::string content = "announced content";
  const auto written = disk->put_file(tree(), std::nullopt, "a.txt", content).value();
  write_file(root / "a.txt", "old");
  struct Case {
    const char* name;
    std::string body;
    bool announced_hash;
    bool refused;
  };
  const std::string altered = "announced contenT";
  const Case cases[] = {
      {"short", content.substr(0, 8), true, true},
      {"altered", altered, true, true},
      {"longer", content + "!", true, true},
      // Without the server's hash only the size tells.
      {"short, no hash", content.substr(0, 8), false, true},
      {"longer, no hash", content + "!", false, true},
      {"altered, no hash", altered, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pass = make_pass();
    write_file(root / "a.txt", "old");
    RemoteItem remote = remote_item(written.node_id);
    if (!c.announced_hash) remote.sha256.reset();
    const auto fault = [&] {
      disk->add_fault({.method = "GET",
                       .path_glob = "/api/v1/nodes/*/download",
                       .status = 200,
                       .body = c.body});
    };
    fault();
    auto downloaded = download(*pass, "a.txt", remote, seen(*pass, "a.txt"));
    EXPECT_TRUE(fs::is_empty(root / ".ostrel" / "tmp"));
    fault();
    auto checked = check_download(*pass, "a.txt", remote);
    EXPECT_TRUE(fs::is_empty(root / ".ostrel" / "tmp"));
    if (c.refused) {
      ASSERT_FALSE(downloaded);
      EXPECT_EQ(downloaded.error(), SyncError::skipped("Файл пришёл повреждённым: a.txt"));
      EXPECT_EQ(read_file(root / "a.txt"), "old");
      EXPECT_EQ(entry("a.txt"), std::nullopt);
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), SyncError::skipped("Файл пришёл повреждённым: a.txt"));
    } else {
      ASSERT_TRUE(downloaded) << downloaded.error().display_text();
      EXPECT_EQ(read_file(root / "a.txt"), c.body);
      EXPECT_EQ(entry("a.txt")->sha256, sha256_of(c.body));
      EXPECT_EQ(checked, sha256_of(c.body));
      ASSERT_TRUE(state_db->tree().delete_entry("a.txt"));
    }
  }
}

TEST_F(Transfers, ProgressTextsAreThrottled) {
  clock.step_ms = 100;  // every clock reading is 100 ms after the previous one
  auto pass = make_pass();
  pass->set_progress("Перенос: a");  // 100 ms after the pass started: dropped
  pass->set_progress("Перенос: b");  // 200 ms: not more than 200, dropped
  pass->set_progress("Перенос: c");  // 300 ms: shown
  pass->set_progress("Перенос: d");  // 100 ms after c: dropped
  EXPECT_EQ(status_details(), std::vector<std::string>{"Перенос: c"});

  // An upload in four parts, the clock read once at its start and once per part: the
  // percentages 200 ms apart are dropped, 400 ms apart are shown; at its end the transfer's
  // progress goes and the text stays.
  clock.step_ms = 200;
  const std::string content(4096, 'p');
  write_file(root / "big.bin", content);
  ASSERT_TRUE(upload(*pass, "big.bin", hashed(*pass, "big.bin"), std::nullopt, true));
  EXPECT_EQ(status_details(),
            (std::vector<std::string>{"Перенос: c", "Загрузка: big.bin (50%)",
                                      "Загрузка: big.bin (100%)", "Загрузка: big.bin (100%)"}));
  const auto statuses = events.payloads("status");
  EXPECT_EQ(statuses[1]["progress"], (Json{{"path", "big.bin"}, {"done", 2048}, {"total", 4096}}));
  EXPECT_EQ(statuses[2]["progress"], (Json{{"path", "big.bin"}, {"done", 4096}, {"total", 4096}}));
  EXPECT_TRUE(statuses[3]["progress"].is_null());
}

// A download that starts right after the pass (or another text) still says what it downloads
// once it lasts: its own bytes bring the text back with the progress, and the progress goes
// when it ends.
TEST_F(Transfers, ALastingDownloadShowsItsPathAndBytes) {
  // At least 16 pieces: the client takes a streamed body in pieces of at most 256 KiB.
  const std::string content(4 * 1024 * 1024, 'd');
  const auto written = disk->put_file(tree(), std::nullopt, "big.bin", content).value();
  // Every clock reading is 150 ms after the previous one: the download starts too soon after
  // the pass for its text, and every second piece is due.
  clock.step_ms = 150;
  auto pass = make_pass();
  ASSERT_TRUE(download(*pass, "Видео/big.bin", remote_item(written.node_id), std::nullopt));
  EXPECT_EQ(read_file(root / "Видео" / "big.bin"), content);

  const auto statuses = events.payloads("status");
  ASSERT_GE(statuses.size(), 2u);
  std::uint64_t done_before = 0;
  for (std::size_t i = 0; i + 1 < statuses.size(); ++i) {
    SCOPED_TRACE(statuses[i].dump());
    EXPECT_EQ(statuses[i]["detail"], "Скачивание: Видео/big.bin");
    const Json& progress = statuses[i]["progress"];
    ASSERT_TRUE(progress.is_object());
    EXPECT_EQ(progress["path"], "Видео/big.bin");
    EXPECT_EQ(progress["total"], content.size());
    EXPECT_GT(progress["done"].get<std::uint64_t>(), done_before);
    EXPECT_LE(progress["done"].get<std::uint64_t>(), content.size());
    done_before = progress["done"];
  }
  EXPECT_TRUE(statuses.back()["progress"].is_null());
  EXPECT_TRUE(shared->status().progress == std::nullopt);
}

TEST_F(Transfers, ConflictCopyKeepsBothContents) {
  const auto written = disk->put_file(tree(), std::nullopt, "report.docx", "server").value();
  write_file(root / "report.docx", "local");
  struct tm local {};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 31;
  local.tm_hour = 14;
  local.tm_min = 7;
  local.tm_isdst = -1;
  clock.wall = std::chrono::system_clock::from_time_t(mktime(&local));
  const std::string copy = "report (конфликт, ПК 2024-05-31 14-07).docx";

  auto pass = make_pass();
  ASSERT_TRUE(conflict_copy(*pass, "report.docx", remote_item(written.node_id)));
  EXPECT_EQ(read_file(root / "report.docx"), "server");
  EXPECT_EQ(read_file(root / copy), "local");
  const auto uploaded = disk->find_path(tree(), copy).value();
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(disk->content(uploaded->id).value(), "local");
  EXPECT_EQ(entry(copy)->node_id, uploaded->id);

  // A second conflict in the same minute does not overwrite the first copy.
  write_file(root / "report.docx", "local again");
  auto again = conflict_copy(*pass, "report.docx", remote_item(written.node_id));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), SyncError::Kind::Message);
  EXPECT_EQ(read_file(root / "report.docx"), "local again");
  EXPECT_EQ(read_file(root / copy), "local");
}

TEST_F(Transfers, ConflictCopyUploadFailureIsIgnored) {
  const auto written = disk->put_file(tree(), std::nullopt, "Makefile", "server").value();
  write_file(root / "Makefile", "local");
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads",
                   .action = FaultRule::Action::status,
                   .status = 500});
  auto pass = make_pass();
  ASSERT_TRUE(conflict_copy(*pass, "Makefile", remote_item(written.node_id)));
  EXPECT_EQ(read_file(root / "Makefile"), "server");
  EXPECT_EQ(disk->request_count("POST /uploads"), 1);
  // The copy stays on disk, unsynced, for a later pass.
  EXPECT_EQ(read_file(root / conflict_copy_path("Makefile", conflict_stamp(clock.wall.load()))),
            "local");
}

// The real desktop trash, with the sync folder and the data directory on one file system.
// GLib reads XDG_DATA_HOME once per process, so it is set before the first test of the suite.
class TrashTransfer : public TransferTest {
 protected:
  static void SetUpTestSuite() {
    home_ = new ostrel::testing::TempDir();
    setenv("HOME", home_->str().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_->path() / "data").c_str(), 1);
  }
  static void TearDownTestSuite() { delete home_; }
  platform::Trash& trash_seam() override { return gio_trash_; }

  static ostrel::testing::TempDir* home_;
  platform::GioTrash gio_trash_;
};
ostrel::testing::TempDir* TrashTransfer::home_ = nullptr;

TEST_F(TrashTransfer, FileGoesToTheHomeTrashWithItsInfo) {
  write_file(root / "old" / "notes.txt", "bye");
  auto pass = make_pass();
  trash(*pass, "old/notes.txt", std::nullopt);
  EXPECT_FALSE(fs::exists(root / "old" / "notes.txt"));

  const fs::path home_trash = home_->path() / "data" / "Trash";
  EXPECT_EQ(read_file(home_trash / "files" / "notes.txt"), "bye");
  const std::string info = read_file(home_trash / "info" / "notes.txt.trashinfo");
  EXPECT_TRUE(info.starts_with("[Trash Info]\n")) << info;
  EXPECT_NE(info.find("\nPath=" + (root / "old" / "notes.txt").string() + "\n"), std::string::npos)
      << info;
  EXPECT_TRUE(std::regex_search(
      info, std::regex("\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;

  // A failure (nothing there) is ignored.
  trash(*pass, "old/absent.txt", std::nullopt);
  EXPECT_TRUE(fs::exists(root / "old"));
}

}  // namespace
}  // namespace ostrel::engine
