// The mass-change guard: what counts as a change, and the stop at 51 edited files.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/mass_change_guard.h"
#include "two_devices.h"

namespace ostrel::engine::testing {
namespace {

namespace fs = std::filesystem;

// A change counts only for an entry that is a file, is not marked missing, and is still a file
// locally with a different size or mtime. "bigger" and "touched" give the count of 2. "same",
// "deleted", "now-a-folder", "missing-but-back", "folder" and "new" add nothing.
TEST(MassChangeCount, CountsOnlyMetadataChangesOfSyncedFiles) {
  const auto file = [](std::int64_t size, std::int64_t mtime, bool missing = false) {
    return EntryRecord{
        .node_id = 1, .kind = NodeKind::file, .size = size, .mtime = mtime, .missing = missing};
  };
  const EntryTable entries = {
      {"same", file(3, 10)},
      {"bigger", file(3, 10)},
      {"touched", file(3, 10)},
      {"deleted", file(3, 10)},
      {"now-a-folder", file(3, 10)},
      {"missing-but-back", file(3, 10, true)},
      {"folder", EntryRecord{.node_id = 2, .kind = NodeKind::folder}},
  };
  const LocalListing local = {
      {"same", {3, 10, false}},
      {"bigger", {4, 10, false}},
      {"touched", {3, 11, false}},
      {"now-a-folder", {0, 99, true}},
      {"missing-but-back", {5, 12, false}},
      {"folder", {0, 77, true}},
      {"new", {1, 1, false}},
  };
  EXPECT_EQ(count_changed_files(entries, local), 2u);
}

class MassChangeGuardFixture : public TwoDevices {
 protected:
  // 51 is one more than the 50 edits that still sync in the test below.
  static constexpr int kFiles = 51;

  // The files go straight to the server with content "v0", and device a is synced once, so each
  // test starts with the folder, the entries and the server all agreeing.
  void SetUp() override {
    TwoDevices::SetUp();
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_TRUE(disk->put_file(personal(), std::nullopt, name(i), "v0"));
    }
    ASSERT_TRUE(synced(*a));
    ASSERT_EQ(a->personal_state(), server_state());
  }
  // Numbers are zero-padded to two digits, so name(7) is "f07.txt".
  static std::string name(int i) { return fmt::format("f{:02}.txt", i); }
  void edit(int count, const std::string& content) {
    for (int i = 0; i < count; ++i) a->write(name(i), content);
  }
  int files_on_server_with(const std::string& content) {
    int count = 0;
    for (const auto& [path, stored] : server_state()) count += stored == content ? 1 : 0;
    return count;
  }
};

using MassChangeGuard = InEachTransferMode<MassChangeGuardFixture>;
INSTANTIATE_TEST_SUITE_P(Transfers, MassChangeGuard, kTransferModes, transfer_mode_name);

TEST_P(MassChangeGuard, FiftyEditsSync) {
  edit(50, "v1 edited");
  ASSERT_TRUE(synced(*a));
  EXPECT_EQ(files_on_server_with("v1 edited"), 50);
  EXPECT_FALSE(a->shared->paused.load());
}

TEST_P(MassChangeGuard, FiftyOneEditsStopUntilAllowed) {
  edit(51, "v1 edited");
  // The counters are reset so that uploads() counts only what this sync sends.
  disk->reset_counters();
  const auto stopped = a->sync();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), SyncError::Kind::Paused);
  EXPECT_EQ(uploads(), 0);
  EXPECT_EQ(files_on_server_with("v0"), 51);
  EXPECT_TRUE(a->shared->paused.load());
  const StatusRecord status = a->shared->status();
  EXPECT_EQ(status.state, "warning");
  // The warning message carries the number of changed files that tripped the guard, here 51.
  EXPECT_EQ(status.message, "Изменено сразу 51 файлов");
  EXPECT_EQ(status.detail, kMassChangeDetail);
  EXPECT_EQ(a->events.payloads("status").back()["message"], "Изменено сразу 51 файлов");

  // Resuming without the permission trips again.
  a->shared->paused.store(false);
  ASSERT_FALSE(a->sync());
  EXPECT_TRUE(a->shared->paused.load());

  // allow_mass_change: the permission, the flag cleared; then every later wave goes through.
  a->shared->mass_change_allowed.store(true);
  a->shared->paused.store(false);
  ASSERT_TRUE(synced(*a));
  EXPECT_EQ(files_on_server_with("v1 edited"), 51);
  // A second wave of 51 edits also goes through, because mass_change_allowed is still set.
  edit(51, "v2 edited again");
  ASSERT_TRUE(synced(*a));
  EXPECT_EQ(files_on_server_with("v2 edited again"), 51);
  EXPECT_FALSE(a->shared->paused.load());
}

// Deleting all 51 files neither pauses the sync nor changes the server's copies; each entry is
// marked missing instead.
TEST_P(MassChangeGuard, DeletionsNeverTrip) {
  for (int i = 0; i < kFiles; ++i) fs::remove(a->root / name(i));
  ASSERT_TRUE(synced(*a));
  EXPECT_FALSE(a->shared->paused.load());
  EXPECT_EQ(files_on_server_with("v0"), 51);
  const auto entries = load_entries(a->state_db->tree()).value();
  for (const auto& [path, entry] : entries) EXPECT_TRUE(entry.missing) << path;
}

}  // namespace
}  // namespace ostrel::engine::testing
