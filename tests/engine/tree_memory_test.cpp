// What a pass keeps for the next one: kept through quiet cycles, read again after any write to
// the database, whoever made it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/pending.h"
#include "store/sqlite.h"
#include "two_devices.h"

namespace ostrel::engine::testing {
namespace {

namespace fs = std::filesystem;

using TreeMemoryTest = InEachTransferMode<TwoDevices>;
INSTANTIATE_TEST_SUITE_P(Transfers, TreeMemoryTest, kTransferModes, transfer_mode_name);

struct Kept {
  std::optional<std::int64_t> remote_read_at;
  std::optional<std::int64_t> entries_read_at;
  std::size_t remote_paths = 0;
  std::size_t entries = 0;
};

// What the last personal pass of `device` kept, left in place.
Kept kept_by(Device& device) {
  TreeMemory* memory = device.shared->tree_memory(*device.state_db);
  KeptTree tree = memory->take();
  Kept kept{tree.remote_read_at, tree.entries_read_at, tree.remote.paths.size(),
            tree.entries.size()};
  memory->keep(std::move(tree));
  return kept;
}

TEST_P(TreeMemoryTest, QuietCyclesKeepWhatTheyReadEvenWhenTheCursorMoves) {
  a->write("docs/a.txt", "a");
  b->write("b.txt", "b");
  converge();
  ASSERT_TRUE(synced(*a));
  Kept kept = kept_by(*a);
  EXPECT_EQ(kept.remote_paths, 3u);  // docs, docs/a.txt, b.txt
  EXPECT_EQ(kept.entries, 3u);
  EXPECT_EQ(kept.remote_read_at, a->state_db->change_count());
  EXPECT_EQ(kept.entries_read_at, a->state_db->change_count());

  // Another account's change moves the server's cursor; this tree's feed brings no node.
  const devdisk::Id other = disk->create_account("bob@example.com", "password1", "Боб").value();
  ASSERT_TRUE(disk->put_file(devdisk::Tree::personal(other), std::nullopt, "c.txt", "c"));
  const std::int64_t cursor = a->state_db->settings().read_cursor().value();
  ASSERT_TRUE(synced(*a));
  ASSERT_GT(a->state_db->settings().read_cursor().value(), cursor);
  EXPECT_EQ(kept_by(*a).remote_read_at, kept.remote_read_at) << "still usable by the next pass";
  EXPECT_EQ(kept_by(*a).entries_read_at, kept.entries_read_at);
}

// A file deleted here waits for the user; a restore written outside the pass, by the command or
// by another program, must reach the next pass even though nothing else changed.
TEST_P(TreeMemoryTest, WritesOutsideThePassAreSeenByTheNextOne) {
  a->write("x.txt", "x");
  converge();
  const std::function<void()> restores[] = {
      [&] { ASSERT_TRUE(a->state_db->tree().mark_entries("x.txt", false, true)); },
      [&] {
        auto other = store::sqlite::Connection::open((dir / "a" / "state.db").string(),
                                                     SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(other) << other.error().text;
        sqlite3_busy_timeout(other->get(), 5000);
        ASSERT_TRUE(
            other->exec("UPDATE entries SET missing = 0, restore = 1 WHERE path = 'x.txt'"));
      },
  };
  for (const auto& restore : restores) {
    fs::remove(a->root / "x.txt");
    ASSERT_TRUE(synced(*a));
    ASSERT_EQ(compute_pending_list(*a->shared), (std::vector<PendingItem>{{"x.txt", "file"}}));
    ASSERT_TRUE(synced(*a));  // a pass over what it kept: still waiting
    ASSERT_FALSE(fs::exists(a->root / "x.txt"));

    restore();
    ASSERT_TRUE(synced(*a));
    EXPECT_EQ(a->personal_state(), server_state());
    EXPECT_TRUE(compute_pending_list(*a->shared).empty());
  }
}

}  // namespace
}  // namespace ostrel::engine::testing
