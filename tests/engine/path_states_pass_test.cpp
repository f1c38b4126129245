// The path states as whole cycles against a real ostrel-devdisk leave them, in a real folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "engine/mass_change_guard.h"
#include "engine/path_states.h"
#include "engine/sync_loop.h"
#include "store/settings_keys.h"
#include "transfer_fixture.h"

namespace ostrel::engine {
namespace {

using testing::write_file;

class PathStatesPass : public testing::TransferTest {
 protected:
  // One at a time, so that the transfers after the first are queued, not moving.
  std::optional<std::size_t> transfers() const override { return 1; }

  // The root is stored as the folder setting and in the status, so the path states know the folder
  // that paths are resolved against.
  void SetUp() override {
    TransferTest::SetUp();
    ASSERT_TRUE(state_db->settings().set(store::kFolderKey, root.string()));
    shared->update_status([&](StatusRecord& status) { status.set_folder(root.string()); });
  }

  // One full cycle runs, and the status it leaves behind is returned.
  StatusRecord cycle() {
    run_cycle(*shared, true);
    return shared->status();
  }

  // An empty relative path means the root folder itself.
  std::string state(const std::string& relative) const {
    const std::string path = relative.empty() ? root.string() : (root / relative).string();
    return std::string(state_name(shared->path_states().state_of(path)));
  }

  // The file is stored on the server directly, bypassing the device; value() assumes the put
  // succeeded.
  devdisk::Id put(const std::string& name, const std::string& content) {
    return disk->put_file(tree(), std::nullopt, name, content).value().node_id;
  }
};

// The delay fault holds each upload request and, while it is held, records the state of every
// watched path. With one transfer at a time, the rest are still queued. The folder "docs" and the
// root ("") must show syncing too, then everything shows synced after the cycle.
TEST_F(PathStatesPass, TransfersShowSyncingWhileQueuedOrMovingThenSynced) {
  write_file(root / "docs" / "a.txt", "a");
  write_file(root / "docs" / "b.txt", "b");
  put("z.txt", "z");
  const std::vector<std::string> watched = {"docs/a.txt", "docs/b.txt", "z.txt", "docs", ""};
  std::mutex mutex;
  std::map<std::string, std::string> during_first_upload;
  // on_match can run while the cycle is still going, so the recorded map is only touched under the
  // mutex.
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads",
                   .action = devdisk::FaultRule::Action::delay,
                   .on_match = [&] {
                     std::lock_guard lock(mutex);
                     for (const std::string& path : watched)
                       during_first_upload[path] = state(path);
                   }});
  ASSERT_EQ(cycle().state, "idle");
  // The lock is taken before the map is read, so no on_match call can be writing to it at the same
  // time.
  std::lock_guard lock(mutex);
  for (const std::string& path : watched) {
    EXPECT_EQ(during_first_upload[path], "syncing") << path;
    EXPECT_EQ(state(path), "synced") << path;
  }
}

TEST_F(PathStatesPass, ANotedPathShowsErrorAndALocalDeletionWaitsOnItsFolders) {
  write_file(root / "Report.txt", "R");
  write_file(root / "docs" / "gone.txt", "g");
  write_file(root / "docs" / "kept.txt", "k");
  ASSERT_EQ(cycle().state, "idle");

  // A disk that compares names without case refuses the second one once.
  write_file(root / "report.txt", "r");
  std::filesystem::remove(root / "docs" / "gone.txt");
  // The 409 fault refuses the upload of "report.txt" once, leaving one pending note for that path.
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads",
                   .status = 409,
                   .body = R"({"detail": "Файл «report.txt» уже есть на диске"})"});
  const StatusRecord status = cycle();
  ASSERT_EQ(status.pending.size(), 1u);
  EXPECT_EQ(state("report.txt"), "error");
  EXPECT_EQ(state("Report.txt"), "synced");
  // The local deletion and its folder show waiting, while the untouched sibling stays synced; the
  // root shows error because a path below it is in error.
  EXPECT_EQ(state("docs/gone.txt"), "waiting");
  EXPECT_EQ(state("docs"), "waiting");
  EXPECT_EQ(state("docs/kept.txt"), "synced");
  EXPECT_EQ(state(""), "error");

  // The next pass uploads it: its note, and the error with it, go.
  cycle();
  EXPECT_EQ(state("report.txt"), "synced");
  EXPECT_EQ(state(""), "waiting");

  // While paused, a synced file shows paused, but a folder that was waiting keeps showing waiting.
  shared->paused.store(true);
  shared->update_status([](StatusRecord& s) { s.set_paused(true); });
  EXPECT_EQ(state("docs/kept.txt"), "paused");
  EXPECT_EQ(state("docs"), "waiting");
}

TEST_F(PathStatesPass, ChangesHeldByTheGuardWaitWithTheirFolders) {
  // Using <= writes kMassChangeLimit + 1 files, one more than the guard lets through.
  for (std::size_t i = 0; i <= kMassChangeLimit; ++i) {
    write_file(root / "many" / fmt::format("{}.txt", i), "first");
  }
  write_file(root / "other.txt", "o");
  ASSERT_EQ(cycle().state, "idle");
  for (std::size_t i = 0; i <= kMassChangeLimit; ++i) {
    // The new content has a different length, so every file's size changes and each one counts as
    // a changed file.
    write_file(root / "many" / fmt::format("{}.txt", i), "second, longer");
  }
  EXPECT_EQ(cycle().state, "warning");
  EXPECT_EQ(state("many/0.txt"), "waiting");
  EXPECT_EQ(state("many"), "waiting");
  EXPECT_EQ(state(""), "waiting");
  // The untouched file is not held by the guard; it only shows the pause.
  EXPECT_EQ(state("other.txt"), "paused");
}

}  // namespace
}  // namespace ostrel::engine
