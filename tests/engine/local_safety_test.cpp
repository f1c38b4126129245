// What a sync cycle never does to the user's files: write through a symbolic link, replace a
// file changed since the pass looked at it, record the metadata of other content, wait on a
// pipe, keep the space of a failed download, or stop at a name the computer cannot hold.
// Whole cycles against a real ostrel-devdisk, in a real folder.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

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

// Runs real cycles against this fixture's folder. SetUp points the engine's folder setting at root
// so that cycles sync it.
class LocalSafetyFixture : public testing::TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    ASSERT_TRUE(state_db->settings().set(store::kFolderKey, root.string()));
  }

  // One whole cycle, as the engine thread runs it; the status record tells its outcome.
  StatusRecord cycle() {
    // Runs one cycle on the test thread and reads the status record it leaves.
    run_cycle(*shared, true);
    return shared->status();
  }

  // A file on the disk at `path`, with the folders above it.
  devdisk::Id put(const std::string& path, const std::string& content) {
    // Walks each slash-separated prefix of the path, reusing a folder the disk already has there
    // or creating it under the previous one, then puts the file in the last folder. For
    // "a/b/c.txt" it looks up "a", then "a/b", then puts "c.txt". Putting at a path that already
    // has a file keeps the same node (the full-disk test relies on this).
    std::optional<devdisk::Id> parent;
    size_t start = 0;
    // start moves past each slash, so every substring up to a slash is a complete folder path.
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
      const auto existing = disk->find_path(tree(), path.substr(0, slash)).value();
      parent = existing
                   ? existing->id
                   : disk->make_folder(tree(), parent, path.substr(start, slash - start)).value();
    }
    return disk->put_file(tree(), parent, path.substr(start), content).value().node_id;
  }

  // The temporary area below .ostrel counts as clean when it is absent or empty. Tests use it to
  // show that a failed or stepped-aside download leaves no partial file behind.
  bool temp_area_is_empty() const {
    const fs::path temp = root / ".ostrel" / "tmp";
    return !fs::exists(temp) || fs::is_empty(temp);
  }

  // The next changes page, as a hostile service might send it: the nodes given (by id, with
  // `changed` applied to their record), the cursor where it stands, and more to come, so the
  // real changes follow in the same feed.
  void send_next_page(const std::vector<std::pair<devdisk::Id, nlohmann::json>>& changed) {
    // Each item is built from the node's current record, then `change` overrides fields. For
    // example, {"parent_id": file} makes the node claim to lie inside a file.
    nlohmann::json items = nlohmann::json::array();
    for (const auto& [id, change] : changed) {
      const devdisk::NodeInfo node = disk->node(id).value().value();
      // Turns an empty optional into JSON null and anything else into its value.
      const auto or_null = [](const auto& value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
      };
      nlohmann::json item = {{"id", node.id},
                             {"parent_id", or_null(node.parent_id)},
                             {"kind", node.kind},
                             {"name", node.name},
                             {"version_id", or_null(node.version_id)},
                             {"sha256", or_null(node.sha256)},
                             {"size", node.size},
                             {"deleted", false}};
      item.update(change);
      items.push_back(std::move(item));
    }
    // The page repeats the stored cursor, so it does not advance the feed, and "more" makes the
    // engine ask again and receive the real changes.
    const std::int64_t cursor = state_db->settings().read_cursor().value();
    disk->add_fault(
        {.method = "GET",
         .path_glob = "/api/v1/sync/changes",
         .status = 200,
         .body = nlohmann::json{{"items", items}, {"cursor", cursor}, {"more", true}}.dump()});
  }

  // True when the status detail mentions the text anywhere.
  static bool names(const StatusRecord& status, const std::string& text) {
    return status.detail.find(text) != std::string::npos;
  }
};

using LocalSafety = testing::InEachTransferMode<LocalSafetyFixture>;
// Runs every LocalSafety test once in each transfer mode.
INSTANTIATE_TEST_SUITE_P(Transfers, LocalSafety, testing::kTransferModes,
                         testing::transfer_mode_name);

// Writes `content` and moves the file's time on, so that the edit shows within one clock tick.
void edit(const fs::path& file, const std::string& content) {
  write_file(file, content);
  // Leaves the access time alone (UTIME_OMIT) and sets the modification time to a fixed value far
  // from the write's own time. A check by size and time therefore sees the change even when both
  // writes fall in the same clock tick.
  const timespec times[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

TEST_P(LocalSafety, NothingIsWrittenThroughASymbolicLink) {
  // Docs is a folder link and b.txt a file link, both pointing outside the sync folder. The disk
  // holds files at those same paths.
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
  // Links are reported in the detail and do not put the cycle into an error state.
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
  // Nothing below Docs is named, so a linked folder is reported once and not file by file.
  EXPECT_EQ(status.detail.find("Docs/"), std::string::npos) << status.detail;
  EXPECT_TRUE(temp_area_is_empty());
}

TEST_P(LocalSafety, RestoreDoesNotFollowALinkThatTookAFoldersPlace) {
  put("Docs/a.txt", "server a");
  ASSERT_EQ(cycle().state, "idle");
  ASSERT_EQ(read_file(root / "Docs" / "a.txt"), "server a");

  // Deleted here, then a link put in its place, then brought back from the disk.
  fs::remove_all(root / "Docs");
  // The local deletion waits as one pending item.
  ASSERT_EQ(cycle().pending.size(), 1u);
  const fs::path elsewhere = dir / "elsewhere";
  write_file(elsewhere / "a.txt", "mine");
  fs::create_directory_symlink(elsewhere, root / "Docs");
  // Flags the Docs entries so the next cycle brings the folder back from the disk, as the comment
  // above describes.
  ASSERT_TRUE(state_db->tree().mark_entries("Docs", false, true));

  const StatusRecord status = cycle();
  // The restore writes nothing through the link: the linked file keeps its content, the link stays
  // a link, and Docs is named in the detail.
  EXPECT_EQ(read_file(elsewhere / "a.txt"), "mine");
  EXPECT_TRUE(fs::is_symlink(root / "Docs"));
  EXPECT_NE(status.detail.find("«Docs»"), std::string::npos) << status.detail;
}

TEST_P(LocalSafety, ADownloadNeverReplacesAFileEditedMeanwhile) {
  put("edited.txt", "v1");
  put("appeared.txt", "server");
  ASSERT_EQ(cycle().state, "idle");
  // appeared.txt loses both its file and its entry, so the next download writes a file that has no
  // local copy.
  ASSERT_TRUE(fs::remove(root / "appeared.txt"));
  ASSERT_TRUE(state_db->tree().delete_entry("appeared.txt"));
  put("edited.txt", "v2 from the disk");
  put("appeared.txt", "server, changed");
  // The version recorded before this cycle. It must not change when the download steps aside.
  const auto synced_version = load_entries(state_db->tree()).value().at("edited.txt").version_id;

  // The user saves both files while the engine waits for their contents.
  disk->add_fault({.method = "GET",
                   .path_glob = "/api/v1/nodes/*/download",
                   .action = FaultRule::Action::delay,
                   .times = 2,
                   .on_match = [&] {
                     // These edits happen while two downloads are held up, between the engine's
                     // look at the disk and its write of the new content.
                     edit(root / "edited.txt", "my edit");
                     edit(root / "appeared.txt", "mine");
                   }});
  // The cycle still ends idle, and both local edits survive untouched.
  EXPECT_EQ(cycle().state, "idle");
  EXPECT_EQ(read_file(root / "edited.txt"), "my edit");
  EXPECT_EQ(read_file(root / "appeared.txt"), "mine");
  EXPECT_EQ(load_entries(state_db->tree()).value().at("edited.txt").version_id, synced_version)
      << "nothing is recorded for a path whose download stepped aside";
  EXPECT_TRUE(temp_area_is_empty());

  // The next cycle sees both sides changed: both contents are kept.
  ASSERT_EQ(cycle().state, "idle");
  // On the next cycle both files differ on both sides: the disk content takes the original name
  // and each local edit is kept in a conflict copy.
  const TreeState local = local_tree(root);
  EXPECT_EQ(local.at("edited.txt"), "v2 from the disk");
  EXPECT_EQ(local.at("appeared.txt"), "server, changed");
  std::vector<std::string> copies;
  for (const auto& [path, content] : local) {
    // Conflict copies are found by the conflict word their names contain.
    if (path.find("конфликт") != std::string::npos) copies.push_back(content);
  }
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies, (std::vector<std::string>{"mine", "my edit"}));
}

TEST_P(LocalSafety, AnUploadRecordsTheContentItHashedAndNothingElse) {
  write_file(root / "f.txt", "one");
  auto pass = make_pass();
  // The hash is taken of "one". The following edit changes the size and time before the upload
  // starts.
  const HashedFile hashed = hash_file(pass->dir(), "f.txt").value();
  edit(root / "f.txt", "two, and longer");
  // An upload whose file no longer matches its hash gives up with Skipped, sends no upload request
  // and records no entry.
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
  // The entry's time is in nanoseconds: seconds × 1,000,000,000 plus the nanosecond part. It
  // matches lstat of the file the download wrote.
  EXPECT_EQ(entry("d.txt")->mtime, info.st_mtim.tv_sec * 1'000'000'000 + info.st_mtim.tv_nsec);
}

TEST_P(LocalSafety, APipeInTheFolderNeitherHangsNorSyncs) {
  // Opening a named pipe for reading blocks until a writer opens it.
  ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0600), 0);
  write_file(root / "plain.txt", "plain");
  // The cycle runs on another thread so that a hang can be seen instead of stalling the test.
  auto done = std::async(std::launch::async, [&] { return cycle(); });
  bool waited = false;
  // The first wait allows 20 seconds. If the cycle is still running, a writer is opened without
  // blocking and closed once a second to release it, and waited records that the engine got stuck.
  for (auto wait = std::chrono::seconds(20); done.wait_for(wait) != std::future_status::ready;
       wait = std::chrono::seconds(1)) {
    // Free the engine: a writer that closes at once ends a read (or an open) of the pipe.
    waited = true;
    ::close(::open((root / "pipe.txt").c_str(), O_WRONLY | O_NONBLOCK));
  }
  EXPECT_FALSE(waited) << "the cycle waited on a named pipe";
  EXPECT_EQ(done.get().state, "idle");
  // The pipe is not uploaded, while the plain file beside it is.
  EXPECT_EQ(disk->find_path(tree(), "pipe.txt").value(), std::nullopt);
  EXPECT_NE(disk->find_path(tree(), "plain.txt").value(), std::nullopt);
}

TEST_P(LocalSafety, IgnoredNamesOnTheDiskAreNeitherDownloadedNorMissed) {
  // Ignored names on the disk: a name starting with ~$, a .tmp file, Thumbs.db, and a folder whose
  // name ends in .tmp, together with what it holds.
  put("~$budget.xlsx", "lock");
  put("report.tmp", "scratch");
  put("Thumbs.db", "thumbs");
  put("cache.tmp/inside.txt", "hidden");
  put("kept.txt", "kept");
  ASSERT_EQ(cycle().state, "idle");
  // The second cycle reports everything synced with nothing pending, so the ignored names are
  // neither fetched nor counted as missing here.
  const StatusRecord again = cycle();
  EXPECT_EQ(local_tree(root), (TreeState{{"kept.txt", "kept"}}));
  EXPECT_EQ(again.message, "Всё синхронизировано");
  EXPECT_TRUE(again.pending.empty());
}

TEST_P(LocalSafety, AFileTheSafeIsStillDownloadingNeverSyncs) {
  // Decrypted bytes on their way into the sync folder stay on this computer...
  write_file(root / "docs" / ".отчёт.pdf.ostrel-part", "расшифрованное начало");
  // ...and one another device left on the disk is not brought here.
  put(".план.txt.ostrel-part", "чужой обрывок");
  // Partial files with the .ostrel-part ending are skipped both ways.
  put("kept.txt", "kept");
  ASSERT_EQ(cycle().state, "idle");
  EXPECT_EQ(cycle().message, "Всё синхронизировано");
  EXPECT_EQ(disk->find_path(tree(), "docs/.отчёт.pdf.ostrel-part").value(), std::nullopt);
  // The folder holding the local partial file is still uploaded, without the file.
  EXPECT_NE(disk->find_path(tree(), "docs").value(), std::nullopt);
  EXPECT_EQ(local_tree(root), (TreeState{{"docs", testing::kFolder},
                                         {"docs/.отчёт.pdf.ostrel-part", "расшифрованное начало"},
                                         {"kept.txt", "kept"}}));
}

TEST_P(LocalSafety, ANameTooLongForTheComputerDoesNotStopTheRest) {
  std::string long_name;
  for (int i = 0; i < 128; ++i) long_name += "я";  // 256 bytes
  // The same long name is used for a file and for a folder. The folder's file cannot be placed,
  // because its folder cannot exist.
  put(long_name + ".txt", "long");
  put(long_name + "/inside.txt", "inside");
  put("z.txt", "after it in byte order");
  const StatusRecord status = cycle();
  // Both long names are counted in the detail (2), and the cycle still places z.txt and ends idle.
  EXPECT_EQ(status.state, "idle");
  EXPECT_EQ(local_tree(root), (TreeState{{"z.txt", "after it in byte order"}}));
  EXPECT_NE(status.detail.find("Не записано на компьютер имён длиннее 255 байт: 2"),
            std::string::npos)
      << status.detail;
}

// A server node that has no folder to lie in on this computer, in three shapes.
enum class Shape { under_a_file, file_takes_the_path_of_a_folder };

// One case: a name for the test's label, the shape arrange builds, the text expected in the status
// detail, and the local tree expected besides z.txt.
struct NodeWithoutAFolderCase {
  const char* name;
  Shape shape;
  const char* named;  // in the status detail
  TreeState local;    // besides z.txt
};

// Makes gtest print a case by its name instead of its bytes.
void PrintTo(const NodeWithoutAFolderCase& c, std::ostream* out) { *out << c.name; }

class NodeWithoutAFolder
    : public LocalSafetyFixture,
      public ::testing::WithParamInterface<std::tuple<NodeWithoutAFolderCase, std::size_t>> {
 protected:
  // The second tuple element is the transfer mode, handed to the fixture through this override.
  std::optional<std::size_t> transfers() const override { return std::get<1>(GetParam()); }

  // Each shape first syncs real files, then removes one locally together with its entry so the
  // engine must place it fresh. It then sends a page that puts that node where no folder can hold
  // it.
  void arrange(Shape shape) {
    switch (shape) {
      case Shape::under_a_file: {
        const devdisk::Id file = put("f.txt", "f");
        const devdisk::Id moved = put("g.txt", "g");
        ASSERT_EQ(cycle().state, "idle");
        // Not on this computer yet when the service says it lies in the file.
        ASSERT_TRUE(fs::remove(root / "g.txt"));
        ASSERT_TRUE(state_db->tree().delete_entry("g.txt"));
        // g.txt's node now claims f.txt, a file, as its parent, so its path would be f.txt/g.txt.
        send_next_page({{moved, {{"parent_id", file}}}});
        return;
      }
      case Shape::file_takes_the_path_of_a_folder: {
        put("dup/c.txt", "c");
        const devdisk::Id renamed = put("other.txt", "o");
        ASSERT_EQ(cycle().state, "idle");
        fs::remove_all(root / "dup");
        fs::remove(root / "other.txt");
        // The entries are deleted child first, matching the removal of the files.
        for (const char* path : {"dup/c.txt", "dup", "other.txt"}) {
          ASSERT_TRUE(state_db->tree().delete_entry(path));
        }
        // A later node than the folder: it wins the path.
        send_next_page({{renamed, {{"name", "dup"}}}});
        return;
      }
    }
  }
};

TEST_P(NodeWithoutAFolder, IsNamedAndDoesNotStopTheRest) {
  const NodeWithoutAFolderCase& c = std::get<0>(GetParam());
  arrange(c.shape);
  // A failed ASSERT inside arrange only returns from arrange, so the test stops here itself.
  if (HasFatalFailure()) return;
  const std::string last = fmt::format("after {} in byte order", c.named);
  put("z.txt", last);
  TreeState expected = c.local;
  expected["z.txt"] = last;
  // The next pass meets it again and still goes on.
  for (int pass = 1; pass <= 2; ++pass) {
    // Both passes must end idle, name the node, and leave the same tree.
    const StatusRecord status = cycle();
    EXPECT_EQ(status.state, "idle") << status.detail;
    EXPECT_TRUE(names(status, c.named)) << status.detail;
    EXPECT_EQ(local_tree(root), expected);
  }
}

// Each case runs in each transfer mode. The label joins the case name and the mode's text.
INSTANTIATE_TEST_SUITE_P(
    LocalSafety, NodeWithoutAFolder,
    ::testing::Combine(::testing::Values(
                           NodeWithoutAFolderCase{
                               "UnderAFile", Shape::under_a_file, "f.txt/g.txt", {{"f.txt", "f"}}},
                           NodeWithoutAFolderCase{"AFileTakesThePathOfAFolder",
                                                  Shape::file_takes_the_path_of_a_folder,
                                                  "dup/c.txt",
                                                  {{"dup", "o"}}}),
                       testing::kTransferModes),
    [](const auto& info) {
      return fmt::format("{}_{}", std::get<0>(info.param).name,
                         testing::transfer_mode_text(std::get<1>(info.param)));
    });

TEST_P(LocalSafety, ANameTheDiskRefusesIsNamedAsNotUploadedAndTriedOncePerCycle) {
  write_file(root / "Report.txt", "R");
  ASSERT_EQ(cycle().state, "idle");
  // A disk that compares names without case refuses the second one.
  write_file(root / "report.txt", "r");
  put("z.txt", "z");
  // Both upload attempts, one per cycle, are refused with 409 and a message naming the file.
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads",
                   .times = 2,
                   .status = 409,
                   .body = R"({"detail": "Файл «report.txt» уже есть на диске"})"});
  const std::int64_t uploads = disk->request_count("POST /uploads");
  for (int pass = 1; pass <= 2; ++pass) {
    const StatusRecord status = cycle();
    EXPECT_EQ(status.state, "idle");
    EXPECT_TRUE(names(status, "Не загружено на диск: report.txt")) << status.detail;
    // Exactly one attempt per cycle: the upload count grows by one with each pass.
    EXPECT_EQ(disk->request_count("POST /uploads"), uploads + pass);
  }
  EXPECT_EQ(read_file(root / "z.txt"), "z");
  // The refused name never reaches the disk, and z.txt still comes down.
  EXPECT_EQ(disk->find_path(tree(), "report.txt").value(), std::nullopt);
}

TEST_P(LocalSafety, ADamagedDownloadNeverReplacesAFileAndComesAgainLater) {
  put("a.txt", "version 0");
  ASSERT_EQ(cycle().state, "idle");
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;
  };
  // short drops three bytes and longer adds some. altered keeps the size and changes only the last
  // byte, so only a check of the content can catch it.
  const Case cases[] = {
      {"short", [](const std::string& body) { return body.substr(0, body.size() - 3); }},
      {"altered", [](const std::string& body) { return body.substr(0, body.size() - 1) + "!"; }},
      {"longer", [](const std::string& body) { return body + " and more"; }},
  };
  int version = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = fmt::format("version {}", version);
    const std::optional<store::Entry> recorded = entry("a.txt");
    const std::string content = fmt::format("version {}", ++version);
    put("a.txt", content);
    // The next download returns the damaged body. The following cycle's download, checked below,
    // gets the real content.
    disk->add_fault({.method = "GET",
                     .path_glob = "/api/v1/nodes/*/download",
                     .status = 200,
                     .body = c.damage(content)});
    const StatusRecord damaged = cycle();
    EXPECT_EQ(damaged.state, "idle");
    EXPECT_TRUE(names(damaged, "Файл пришёл повреждённым: a.txt")) << damaged.detail;
    // The old file and its entry stay as they were, and no partial file is left.
    EXPECT_EQ(read_file(root / "a.txt"), before);
    EXPECT_EQ(entry("a.txt"), recorded);
    EXPECT_TRUE(temp_area_is_empty());

    // The next cycle fetches again, writes the real content and records its hash, with nothing
    // left in the detail.
    const StatusRecord healed = cycle();
    EXPECT_EQ(healed.detail, "");
    EXPECT_EQ(read_file(root / "a.txt"), content);
    EXPECT_EQ(entry("a.txt")->sha256, testing::sha256_of(content));
  }
}

TEST_P(LocalSafety, LeftoversOfKilledDownloadsAreClearedAtTheStartOfAPass) {
  // Files left in the temporary area by downloads that never finished. The pass removes them at
  // its start, whatever their names.
  write_file(root / ".ostrel" / "tmp" / "17-3.part", std::string(1000, 'x'));
  write_file(root / ".ostrel" / "tmp" / "check-17.part", "x");
  EXPECT_EQ(cycle().state, "idle");
  EXPECT_TRUE(temp_area_is_empty());
}

// The engine works as a user without root's powers over files: as root, the test thread's file
// system identity becomes "nobody" (owner of the sync folder), which the kernel checks like any
// user's, while the in-process disk service on its own threads stays as it was.
class WithoutRootPowersFixture : public LocalSafetyFixture {
 protected:
  // The "nobody" user named above, who becomes the owner of the sync folder.
  static constexpr uid_t kNobody = 65534;

  void SetUp() override {
    LocalSafetyFixture::SetUp();
    // Without root the test already runs as an ordinary user, so nothing is switched.
    if (::geteuid() != 0) return;
    // Others may only pass through dir, which lets nobody reach root without listing what dir
    // holds.
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    ASSERT_EQ(::lchown(root.c_str(), kNobody, kNobody), 0);
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    // Set before the check, so TearDown restores the ids even if the test is then skipped.
    switched_ = true;
    // -1 is not a valid user, so this call changes nothing and returns the current file-system
    // user. Anything but nobody means the switch did not take.
    if (::setfsuid(static_cast<uid_t>(-1)) != static_cast<int>(kNobody)) {
      GTEST_SKIP() << "running as root without the right to change the file system user";
    }
  }
  void TearDown() override {
    // Restores root's file-system ids only if SetUp changed them.
    if (!switched_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  bool switched_ = false;
};

using WithoutRootPowers = testing::InEachTransferMode<WithoutRootPowersFixture>;
INSTANTIATE_TEST_SUITE_P(Transfers, WithoutRootPowers, testing::kTransferModes,
                         testing::transfer_mode_name);

TEST_P(WithoutRootPowers, AFileTheClientCannotReadIsNamedAndTheRestSyncs) {
  write_file(root / "secret.txt", "s");
  // With no permissions the file cannot be read once the test thread runs as nobody.
  fs::permissions(root / "secret.txt", fs::perms::none);
  write_file(root / "y.txt", "y");
  put("z.txt", "z");
  for (int pass = 1; pass <= 2; ++pass) {
    const StatusRecord status = cycle();
    EXPECT_EQ(status.state, "idle") << status.detail;
    // Both passes name the file and still finish. y.txt goes up and z.txt comes down, while
    // secret.txt never reaches the disk.
    EXPECT_TRUE(names(status, "Нет доступа: secret.txt")) << status.detail;
  }
  EXPECT_EQ(read_file(root / "z.txt"), "z");
  EXPECT_NE(disk->find_path(tree(), "y.txt").value(), std::nullopt);
  EXPECT_EQ(disk->find_path(tree(), "secret.txt").value(), std::nullopt);
}

TEST_P(WithoutRootPowers, AReadOnlyFolderIsNamedAndItsFileWaitsUntilTheFolderChanges) {
  // Counts download requests to show when a file is fetched again.
  const auto downloads = [&] { return disk->request_count("GET /nodes/{}/download"); };
  put("ro/first.txt", "1");
  ASSERT_EQ(cycle().state, "idle");
  // Leaves the folder readable and enterable but not writable, so new.txt cannot be placed in it.
  fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  put("ro/new.txt", "n");
  put("z.txt", "z");
  const std::int64_t before = downloads();

  const StatusRecord refused = cycle();
  EXPECT_EQ(refused.state, "idle") << refused.detail;
  EXPECT_TRUE(names(refused, "Нет доступа: ro/new.txt")) << refused.detail;
  EXPECT_EQ(read_file(root / "z.txt"), "z");
  // Two downloads: z.txt, and new.txt, which is fetched but cannot be written.
  EXPECT_EQ(downloads(), before + 2);
  EXPECT_TRUE(temp_area_is_empty());

  // Not fetched again while the folder stays as it is; still named.
  const StatusRecord again = cycle();
  EXPECT_TRUE(names(again, "Нет доступа: ro/new.txt")) << again.detail;
  // The second cycle fetches nothing, because the folder has not changed.
  EXPECT_EQ(downloads(), before + 2);

  fs::permissions(root / "ro", fs::perms::owner_all);
  const StatusRecord placed = cycle();
  EXPECT_EQ(placed.detail, "");
  EXPECT_EQ(read_file(root / "ro" / "new.txt"), "n");
  // Once the folder is writable again, exactly one more download places new.txt.
  EXPECT_EQ(downloads(), before + 3);
}

TEST_P(WithoutRootPowers, AFolderTheClientCannotOpenIsNamedAndWhatItHoldsIsNotTakenForDeleted) {
  const auto downloads = [&] { return disk->request_count("GET /nodes/{}/download"); };
  put("locked/a.txt", "a");
  put("locked/sub/b.txt", "b");
  ASSERT_EQ(cycle().state, "idle");
  // With no permissions the folder cannot be listed, so its entries must not be taken as deleted.
  fs::permissions(root / "locked", fs::perms::none);
  put("locked/a.txt", "a, edited there");
  put("locked/new.txt", "n");
  put("z.txt", "z");
  const std::int64_t before = downloads();

  for (int pass = 1; pass <= 2; ++pass) {
    const StatusRecord status = cycle();
    EXPECT_EQ(status.state, "idle") << status.detail;
    EXPECT_EQ(status.message, "Всё синхронизировано");
    EXPECT_TRUE(status.pending.empty());
    EXPECT_TRUE(names(status, "Нет доступа: locked")) << status.detail;
  }
  EXPECT_EQ(read_file(root / "z.txt"), "z");
  // Only z.txt is fetched. The edited and new files inside the locked folder wait.
  EXPECT_EQ(downloads(), before + 1);
  for (const char* path : {"locked/a.txt", "locked/sub", "locked/sub/b.txt"}) {
    SCOPED_TRACE(path);
    ASSERT_NE(entry(path), std::nullopt);
    // Every entry below the locked folder stays present and not missing.
    EXPECT_FALSE(entry(path)->missing);
  }

  fs::permissions(root / "locked", fs::perms::owner_all);
  const StatusRecord open = cycle();
  EXPECT_EQ(open.detail, "");
  // Once the folder opens, the disk's edit and new file arrive.
  EXPECT_EQ(local_tree(root), (TreeState{{"locked", testing::kFolder},
                                         {"locked/a.txt", "a, edited there"},
                                         {"locked/new.txt", "n"},
                                         {"locked/sub", testing::kFolder},
                                         {"locked/sub/b.txt", "b"},
                                         {"z.txt", "z"}}));
}

// The sync folder on a small file system of its own (needs the right to mount, as in CI).
class FullDiskFixture : public LocalSafetyFixture {
 protected:
  void SetUp() override {
    LocalSafetyFixture::SetUp();
    // Puts a 4 MB tmpfs over the sync folder, or skips when mounting is not allowed.
    if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "cannot mount a small file system here: " << strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    // MNT_DETACH unmounts even while something still holds the mount.
    if (mounted_) ::umount2(root.c_str(), MNT_DETACH);
  }
  bool mounted_ = false;
};

using FullDisk = testing::InEachTransferMode<FullDiskFixture>;
INSTANTIATE_TEST_SUITE_P(Transfers, FullDisk, testing::kTransferModes, testing::transfer_mode_name);

TEST_P(FullDisk, AFailedDownloadGivesItsSpaceBackAndSaysTheDiskIsFull) {
  // 6 << 20 is 6 MB, more than the 4 MB file system can hold.
  const devdisk::Id node = put("big.bin", std::string(6 << 20, 'b'));
  const StatusRecord full = cycle();
  EXPECT_EQ(full.state, "error");
  EXPECT_EQ(full.detail, "На диске компьютера не хватает места");
  // The failed download gives its space back, leaving nothing in the temporary area.
  EXPECT_TRUE(temp_area_is_empty());

  // The same node gets a 1 MB version (1 << 20), which fits, so the next cycle writes it.
  EXPECT_EQ(put("big.bin", std::string(1 << 20, 's')), node);
  const StatusRecord fits = cycle();
  EXPECT_EQ(fits.state, "idle") << fits.detail;
  EXPECT_EQ(fs::file_size(root / "big.bin"), 1u << 20);
}

}  // namespace
}  // namespace ostrel::engine
