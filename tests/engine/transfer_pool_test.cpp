// Several transfers of one pass in flight together: what lands, what is recorded and what the
// pass returns, against a real ostrel-devdisk whose replies are held back so that transfers
// really overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "engine/entries.h"
#include "engine/feeds.h"
#include "engine/progress.h"
#include "engine/sync_pass.h"
#include "store/settings_keys.h"
#include "support/in_flight.h"
#include "transfer_fixture.h"
#include "two_devices.h"

namespace ostrel::engine::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ostrel::testing::held;
using ostrel::testing::InFlight;

constexpr const char* kDownloads = "/api/v1/nodes/*/download";

// Files of a few sizes (some of several upload parts) in three folders and at the top.
std::vector<std::pair<std::string, std::string>> many_files(int count) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < count; ++i) {
    const std::string folder = i % 4 == 3 ? "" : fmt::format("d{}/", i % 4);
    files.emplace_back(fmt::format("{}f{:02}.txt", folder, i),
                       std::string(static_cast<std::size_t>(1 + (i * 397) % 3000),
                                   static_cast<char>('a' + i % 26)));
  }
  return files;
}

class PooledTwoDevices : public InEachTransferMode<TwoDevices> {};
INSTANTIATE_TEST_SUITE_P(Transfers, PooledTwoDevices, kTransferModes, transfer_mode_name);

TEST_P(PooledTwoDevices, ManyFilesGoUpAndComeDownWhole) {
  const auto files = many_files(24);
  for (const auto& [path, content] : files) a->write(path, content);
  // One at a time waits out the patience of every request: short.
  const auto uploads_at_once = std::make_shared<InFlight>(3, 100ms);
  const auto downloads_at_once = std::make_shared<InFlight>(3, 100ms);
  disk->add_fault(held("POST", "/api/v1/uploads", uploads_at_once));
  disk->add_fault(held("GET", kDownloads, downloads_at_once));

  ASSERT_TRUE(synced(*a));
  ASSERT_TRUE(synced(*b));

  const TreeState expected = local_tree(a->root);
  EXPECT_EQ(expected.size(), files.size() + 3);  // and the three folders
  EXPECT_EQ(server_state(), expected);
  EXPECT_EQ(b->personal_state(), expected);
  // One at a time is exactly that; the pool keeps several going.
  if (GetParam() == 1) {
    EXPECT_EQ(uploads_at_once->most(), 1);
    EXPECT_EQ(downloads_at_once->most(), 1);
  } else {
    EXPECT_GT(uploads_at_once->most(), 1);
    EXPECT_GT(downloads_at_once->most(), 1);
    EXPECT_LE(downloads_at_once->most(), static_cast<int>(GetParam()));
  }
  // Each file crossed once each way, every one was recorded, and a quiet cycle moves nothing.
  EXPECT_EQ(uploads(), static_cast<std::int64_t>(files.size()));
  EXPECT_EQ(downloads(), static_cast<std::int64_t>(files.size()));
  disk->reset_counters();
  ASSERT_TRUE(synced(*a));
  ASSERT_TRUE(synced(*b));
  EXPECT_EQ(downloads() + uploads(), 0);
}

// One device's pass over files put straight on the disk, with several transfers in flight.
class TransferPool : public TransferTest {
 protected:
  std::optional<std::size_t> transfers() const override { return kPooledTransfers; }

  // The files of many_files(count) on the disk; their node ids by path.
  std::map<std::string, devdisk::Id> put_many(int count) {
    std::map<std::string, devdisk::Id> nodes;
    std::map<std::string, devdisk::Id> folders;
    for (const auto& [path, content] : many_files(count)) {
      std::optional<devdisk::Id> parent;
      const auto slash = path.find('/');
      if (slash != std::string::npos) {
        const std::string folder = path.substr(0, slash);
        if (!folders.contains(folder)) {
          folders[folder] = disk->make_folder(tree(), std::nullopt, folder).value();
        }
        parent = folders[folder];
      }
      nodes[path] = disk->put_file(tree(), parent, fs::path(path).filename().string(), content)
                        .value()
                        .node_id;
    }
    return nodes;
  }

  // One pass as a cycle runs it, after the feed; what it left alone goes into `notes`.
  SyncResult<void> pass(std::vector<std::string>* notes = nullptr) {
    TRY(fetch_personal_feed(*state_db, *client));
    auto context = make_pass();
    auto done = run_pass(*context);
    if (notes != nullptr) *notes = context->notes();
    return done;
  }

  // Local files (without the folders) by path.
  std::map<std::string, std::string> local_files() const {
    std::map<std::string, std::string> files;
    for (const auto& [path, content] : local_tree(root)) {
      if (content != kFolder) files[path] = content;
    }
    return files;
  }

  // Every local file has the server's content and an entry of its node's version and hash, and
  // every file entry has its file; the temporary area holds nothing.
  void expect_each_landed_file_recorded() {
    const auto files = local_files();
    const auto entries = load_entries(state_db->tree()).value();
    for (const auto& [path, content] : files) {
      SCOPED_TRACE(path);
      const auto node = disk->find_path(tree(), path).value();
      ASSERT_TRUE(node);
      EXPECT_EQ(content, disk->content(node->id).value());
      const auto entry = entries.find(path);
      ASSERT_NE(entry, entries.end());
      EXPECT_EQ(entry->second.node_id, node->id);
      EXPECT_EQ(entry->second.version_id, node->version_id);
      EXPECT_EQ(entry->second.sha256, sha256_of(content));
    }
    for (const auto& [path, entry] : entries) {
      if (entry.kind == NodeKind::file) {
        EXPECT_TRUE(files.contains(path)) << path;
      }
    }
    const fs::path temp = root / ".ostrel" / "tmp";
    EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp));
  }
};

TEST_F(TransferPool, APauseStartsNoNewTransferAndLosesNothing) {
  constexpr int kFiles = 30;
  put_many(kFiles);
  const auto at_once = std::make_shared<InFlight>(3);
  std::atomic<int> seen = 0;
  devdisk::FaultRule pause = held("GET", kDownloads, at_once);
  pause.times = 1;
  // The user pauses while the first downloads are under way.
  pause.on_match = [&, at_once] {
    shared->paused.store(true);
    ++seen;
    at_once->hold();
  };
  disk->add_fault(pause);
  disk->add_fault(held("GET", kDownloads, at_once));

  const auto paused = pass();
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().kind(), SyncError::Kind::Paused);
  EXPECT_EQ(seen.load(), 1);
  // What was in flight landed and was recorded; nothing after the pause started.
  const std::int64_t fetched = disk->request_count("GET /nodes/{}/download");
  EXPECT_EQ(static_cast<std::int64_t>(local_files().size()), fetched);
  EXPECT_LE(fetched, static_cast<std::int64_t>(kPooledTransfers));
  expect_each_landed_file_recorded();

  // Nothing is fetched twice.
  shared->paused.store(false);
  ASSERT_TRUE(pass());
  EXPECT_EQ(local_files().size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(disk->request_count("GET /nodes/{}/download"), kFiles);
  expect_each_landed_file_recorded();
}

TEST_F(TransferPool, ADamagedDownloadAmongOthersIsNamedAndTheRestLand) {
  const auto nodes = put_many(12);
  const std::string damaged = "d1/f05.txt";
  const auto at_once = std::make_shared<InFlight>(3);
  devdisk::FaultRule damage =
      held("GET", fmt::format("/api/v1/nodes/{}/download", nodes.at(damaged)), at_once);
  damage.action = devdisk::FaultRule::Action::status;
  damage.status = 200;
  damage.body = "not what was announced";
  damage.times = 1;
  disk->add_fault(damage);
  disk->add_fault(held("GET", kDownloads, at_once));

  std::vector<std::string> notes;
  ASSERT_TRUE(pass(&notes));
  EXPECT_GT(at_once->most(), 1);
  EXPECT_EQ(notes, std::vector<std::string>{fmt::format("Файл пришёл повреждённым: {}", damaged)});
  auto files = local_files();
  EXPECT_FALSE(files.contains(damaged));
  EXPECT_EQ(files.size(), nodes.size() - 1);
  expect_each_landed_file_recorded();

  ASSERT_TRUE(pass(&notes));
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(local_files().size(), nodes.size());
  expect_each_landed_file_recorded();
}

TEST_F(TransferPool, AFailureThatEndsThePassLeavesWhatWasInFlightLandedAndRecorded) {
  const auto nodes = put_many(18);
  const std::string failing = "d0/f04.txt";
  const auto at_once = std::make_shared<InFlight>(kPooledTransfers);
  devdisk::FaultRule fail =
      held("GET", fmt::format("/api/v1/nodes/{}/download", nodes.at(failing)), at_once);
  fail.action = devdisk::FaultRule::Action::status;
  fail.status = 500;
  fail.body = R"({"detail": "Сбой хранилища"})";
  fail.times = 1;
  disk->add_fault(fail);
  disk->add_fault(held("GET", kDownloads, at_once));

  const auto failed = pass();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), SyncError::Kind::Server);
  EXPECT_EQ(failed.error().text(), "Сбой хранилища");
  // The others that were in flight beside it landed; none began after it.
  const auto files = local_files();
  EXPECT_FALSE(files.contains(failing));
  EXPECT_GT(files.size(), 1u);
  EXPECT_LT(files.size(), nodes.size() - 1);
  EXPECT_EQ(static_cast<std::int64_t>(files.size()) + 1,
            disk->request_count("GET /nodes/{}/download"));
  expect_each_landed_file_recorded();

  ASSERT_TRUE(pass());
  EXPECT_EQ(local_files().size(), nodes.size());
  EXPECT_EQ(disk->request_count("GET /nodes/{}/download"),
            static_cast<std::int64_t>(nodes.size()) + 1);
  expect_each_landed_file_recorded();
}

TEST(ProgressGate, TransfersInFlightTogetherShowNoMoreOftenThanOneAlone) {
  SteppingClock clock;
  clock.step_ms = 150;
  ProgressGate gate;
  // Each reading is 150 ms after the last: alone, each of the two would be due at every reading.
  ProgressThrottle first(clock, 200ms, &gate);
  ProgressThrottle second(clock, 200ms, &gate);
  std::vector<bool> shown;
  for (int round = 0; round < 3; ++round) {
    shown.push_back(first.due());
    shown.push_back(second.due());
  }
  EXPECT_EQ(shown, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST(TransferSetting, IsADecimalFromOneToSixteenOrTheDefault) {
  ostrel::testing::TempDir dir;
  auto state_db = store::StateDatabase::open((dir / "state.db").string()).value();
  EXPECT_EQ(state_db->settings().read_transfers(), store::kDefaultTransfers);
  constexpr int kDefault = store::kDefaultTransfers;
  const struct {
    const char* stored;
    int read;
  } cases[] = {{"1", 1},
               {"6", 6},
               {"16", 16},
               {"09", 9},
               {"004", 4},
               {"0", kDefault},
               {"17", kDefault},
               {"", kDefault},
               {"-1", kDefault},
               {" 4", kDefault},
               {"4 ", kDefault},
               {"4.0", kDefault},
               {"four", kDefault},
               {"99999999999", kDefault},
               {"99999999999999999999999", kDefault}};
  for (const auto& c : cases) {
    ASSERT_TRUE(state_db->settings().set(store::kTransfersKey, c.stored));
    EXPECT_EQ(state_db->settings().read_transfers(), c.read) << c.stored;
  }
}

}  // namespace
}  // namespace ostrel::engine::testing
