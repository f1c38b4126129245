// What a sync cycle never does to the user's files: write through a symbolic link, replace a
// file changed since the pass looked at it, record the metadata of other content, wait on a
// pipe, keep the space of a failed download, or stop at a name the computer cannot hold.
// Whole cycles against a real ostrel-devdisk, in a real folder.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "base/file_facts.h"
#include "engine/feeds.h"
#include "engine/pending.h"
#include "engine/sync_loop.h"
#include "engine/transfers.h"
#include "store/settings_keys.h"
#include "transfer_fixture.h"
#include "two_devices.h"

namespace ostrel::engine {
namespace {

namespace fs = std::filesystem;
using devdisk::FaultRule;
using testing::local_tree;
using testing::read_file;
using testing::TreeState;
using testing::write_file;

class LocalSafety : public testing::TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    ASSERT_TRUE(state_db->settings().set(store::kFolderKey, root.string()));
  }

  // One whole cycle, as the engine thread runs it; the status record tells its outcome.
  StatusRecord cycle() {
    run_cycle(*shared, true);
    return shared->status();
  }

  // A file on the disk at `path`, with the folders above it.
  devdisk::Id put(const std::string& path, const std::string& content) {
    std::optional<devdisk::Id> parent;
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
      const auto existing = disk->find_path(tree(), path.substr(0, slash)).value();
      parent = existing
                   ? existing->id
                   : disk->make_folder(tree(), parent, path.substr(start, slash - start)).value();
    }
    return disk->put_file(tree(), parent, path.substr(start), content).value().node_id;
  }

  bool temp_area_is_empty() const {
    const fs::path temp = root / ".ostrel" / "tmp";
    return !fs::exists(temp) || fs::is_empty(temp);
  }
};

// Writes `content` and moves the file's time on, so that the edit shows within one clock tick.
void edit(const fs::path& file, const std::string& content) {
  write_file(file, content);
  const timespec times[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

TEST_F(LocalSafety, NothingIsWrittenThroughASymbolicLink) {
  const fs::path elsewhere = dir / "elsewhere";
  write_file(elsewhere / "a.txt", "not the disk's");
  write_file(elsewhere / "victim.txt", "victim");
  fs::create_directory_symlink(elsewhere, root / "Docs");
  fs::create_symlink(elsewhere / "victim.txt", root / "b.txt");
  put("Docs/a.txt", "server a");
  put("Docs/new.txt", "server new");
  put("b.txt", "server b");
  put("c.txt", "server c");

  const StatusRecord status = cycle();
  EXPECT_EQ(status.state, "idle") << status.detail;
  // The links and what they point at are untouched; the rest of the tree synced.
  EXPECT_EQ(read_file(elsewhere / "a.txt"), "not the disk's");
  EXPECT_FALSE(fs::exists(elsewhere / "new.txt"));
  EXPECT_EQ(read_file(elsewhere / "victim.txt"), "victim");
  EXPECT_TRUE(fs::is_symlink(root / "Docs"));
  EXPECT_TRUE(fs::is_symlink(root / "b.txt"));
  EXPECT_EQ(read_file(root / "c.txt"), "server c");
  // Each link is named once in the detail.
  EXPECT_NE(status.detail.find("«Docs» — символическая ссылка"), std::string::npos)
      << status.detail;
  EXPECT_NE(status.detail.find("«b.txt» — символическая ссылка"), std::string::npos)
      << status.detail;
  EXPECT_EQ(status.detail.find("Docs/"), std::string::npos) << status.detail;
  EXPECT_TRUE(temp_area_is_empty());
}

TEST_F(LocalSafety, RestoreDoesNotFollowALinkThatTookAFoldersPlace) {
  put("Docs/a.txt", "server a");
  ASSERT_EQ(cycle().state, "idle");
  ASSERT_EQ(read_file(root / "Docs" / "a.txt"), "server a");

  // Deleted here, then a link put in its place, then brought back from the disk.
  fs::remove_all(root / "Docs");
  ASSERT_EQ(cycle().pending.size(), 1u);
  const fs::path elsewhere = dir / "elsewhere";
  write_file(elsewhere / "a.txt", "mine");
  fs::create_directory_symlink(elsewhere, root / "Docs");
  ASSERT_TRUE(state_db->tree().mark_entries("Docs", false, true));

  const StatusRecord status = cycle();
  EXPECT_EQ(read_file(elsewhere / "a.txt"), "mine");
  EXPECT_TRUE(fs::is_symlink(root / "Docs"));
  EXPECT_NE(status.detail.find("«Docs»"), std::string::npos) << status.detail;
}

TEST_F(LocalSafety, ADownloadNeverReplacesAFileEditedMeanwhile) {
  put("edited.txt", "v1");
  put("appeared.txt", "server");
  ASSERT_EQ(cycle().state, "idle");
  ASSERT_TRUE(fs::remove(root / "appeared.txt"));
  ASSERT_TRUE(state_db->tree().delete_entry("appeared.txt"));
  put("edited.txt", "v2 from the disk");
  put("appeared.txt", "server, changed");
  const auto synced_version = load_entries(state_db->tree()).value().at("edited.txt").version_id;

  // The user saves both files while the engine waits for their contents.
  disk->add_fault({.method = "GET",
                   .path_glob = "/api/v1/nodes/*/download",
                   .action = FaultRule::Action::delay,
                   .times = 2,
                   .on_match = [&] {
                     edit(root / "edited.txt", "my edit");
                     edit(root / "appeared.txt", "mine");
                   }});
  EXPECT_EQ(cycle().state, "idle");
  EXPECT_EQ(read_file(root / "edited.txt"), "my edit");
  EXPECT_EQ(read_file(root / "appeared.txt"), "mine");
  EXPECT_EQ(load_entries(state_db->tree()).value().at("edited.txt").version_id, synced_version)
      << "nothing is recorded for a path whose download stepped aside";
  EXPECT_TRUE(temp_area_is_empty());

  // The next cycle sees both sides changed: both contents are kept.
  ASSERT_EQ(cycle().state, "idle");
  const TreeState local = local_tree(root);
  EXPECT_EQ(local.at("edited.txt"), "v2 from the disk");
  EXPECT_EQ(local.at("appeared.txt"), "server, changed");
  std::vector<std::string> copies;
  for (const auto& [path, content] : local) {
    if (path.find("конфликт") != std::string::npos) copies.push_back(content);
  }
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies, (std::vector<std::string>{"mine", "my edit"}));
}

TEST_F(LocalSafety, AnUploadRecordsTheContentItHashedAndNothingElse) {
  write_file(root / "f.txt", "one");
  auto pass = make_pass();
  const HashedFile hashed = hash_file(pass->dir(), "f.txt").value();
  edit(root / "f.txt", "two, and longer");
  auto sent = upload(*pass, "f.txt", hashed, std::nullopt, true);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), SyncError::Kind::Skipped);
  EXPECT_EQ(disk->request_count("POST /uploads"), 0);
  EXPECT_EQ(entry("f.txt"), std::nullopt);

  // A download records the size and time of the file it wrote.
  const devdisk::Id node = put("d.txt", "downloaded");
  ASSERT_TRUE(download(*pass, "d.txt", remote_item(node), std::nullopt));
  struct stat info {};
  ASSERT_EQ(::lstat((root / "d.txt").c_str(), &info), 0);
  EXPECT_EQ(entry("d.txt")->size, info.st_size);
  EXPECT_EQ(entry("d.txt")->mtime, info.st_mtim.tv_sec * 1'000'000'000 + info.st_mtim.tv_nsec);
}

TEST_F(LocalSafety, APipeInTheFolderNeitherHangsNorSyncs) {
  ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0600), 0);
  write_file(root / "plain.txt", "plain");
  auto done = std::async(std::launch::async, [&] { return cycle(); });
  bool waited = false;
  for (auto wait = std::chrono::seconds(20); done.wait_for(wait) != std::future_status::ready;
       wait = std::chrono::seconds(1)) {
    // Free the engine: a writer that closes at once ends a read (or an open) of the pipe.
    waited = true;
    ::close(::open((root / "pipe.txt").c_str(), O_WRONLY | O_NONBLOCK));
  }
  EXPECT_FALSE(waited) << "the cycle waited on a named pipe";
  EXPECT_EQ(done.get().state, "idle");
  EXPECT_EQ(disk->find_path(tree(), "pipe.txt").value(), std::nullopt);
  EXPECT_NE(disk->find_path(tree(), "plain.txt").value(), std::nullopt);
}

TEST_F(LocalSafety, IgnoredNamesOnTheDiskAreNeitherDownloadedNorMissed) {
  put("~$budget.xlsx", "lock");
  put("report.tmp", "scratch");
  put("Thumbs.db", "thumbs");
  put("cache.tmp/inside.txt", "hidden");
  put("kept.txt", "kept");
  ASSERT_EQ(cycle().state, "idle");
  const StatusRecord again = cycle();
  EXPECT_EQ(local_tree(root), (TreeState{{"kept.txt", "kept"}}));
  EXPECT_EQ(again.message, "Всё синхронизировано");
  EXPECT_TRUE(again.pending.empty());
}

TEST_F(LocalSafety, AFileTheSafeIsStillDownloadingNeverSyncs) {
  // Decrypted bytes on their way into the sync folder stay on this computer...
  write_file(root / "docs" / ".отчёт.pdf.ostrel-part", "расшифрованное начало");
  // ...and one another device left on the disk is not brought here.
  put(".план.txt.ostrel-part", "чужой обрывок");
  put("kept.txt", "kept");
  ASSERT_EQ(cycle().state, "idle");
  EXPECT_EQ(cycle().message, "Всё синхронизировано");
  EXPECT_EQ(disk->find_path(tree(), "docs/.отчёт.pdf.ostrel-part").value(), std::nullopt);
  EXPECT_NE(disk->find_path(tree(), "docs").value(), std::nullopt);
  EXPECT_EQ(local_tree(root), (TreeState{{"docs", testing::kFolder},
                                         {"docs/.отчёт.pdf.ostrel-part", "расшифрованное начало"},
                                         {"kept.txt", "kept"}}));
}

TEST_F(LocalSafety, ANameTooLongForTheComputerDoesNotStopTheRest) {
  std::string long_name;
  for (int i = 0; i < 128; ++i) long_name += "я";  // 256 bytes
  put(long_name + ".txt", "long");
  put(long_name + "/inside.txt", "inside");
  put("z.txt", "after it in byte order");
  const StatusRecord status = cycle();
  EXPECT_EQ(status.state, "idle");
  EXPECT_EQ(local_tree(root), (TreeState{{"z.txt", "after it in byte order"}}));
  EXPECT_NE(status.detail.find("Не записано на компьютер имён длиннее 255 байт: 2"),
            std::string::npos)
      << status.detail;
}

TEST_F(LocalSafety, LeftoversOfKilledDownloadsAreClearedAtTheStartOfAPass) {
  write_file(root / ".ostrel" / "tmp" / "17-3.part", std::string(1000, 'x'));
  write_file(root / ".ostrel" / "tmp" / "check-17.part", "x");
  EXPECT_EQ(cycle().state, "idle");
  EXPECT_TRUE(temp_area_is_empty());
}

// The sync folder on a small file system of its own (needs the right to mount, as in CI).
class FullDisk : public LocalSafety {
 protected:
  void SetUp() override {
    LocalSafety::SetUp();
    if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "cannot mount a small file system here: " << strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(root.c_str(), MNT_DETACH);
  }
  bool mounted_ = false;
};

TEST_F(FullDisk, AFailedDownloadGivesItsSpaceBackAndSaysTheDiskIsFull) {
  const devdisk::Id node = put("big.bin", std::string(6 << 20, 'b'));
  const StatusRecord full = cycle();
  EXPECT_EQ(full.state, "error");
  EXPECT_EQ(full.detail, "На диске компьютера не хватает места");
  EXPECT_TRUE(temp_area_is_empty());

  EXPECT_EQ(put("big.bin", std::string(1 << 20, 's')), node);
  const StatusRecord fits = cycle();
  EXPECT_EQ(fits.state, "idle") << fits.detail;
  EXPECT_EQ(fs::file_size(root / "big.bin"), 1u << 20);
}

}  // namespace
}  // namespace ostrel::engine
