// What the passes record of what they did: each outcome once, with its path, direction and
// the clock's time, written to state.db as the pass applies it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <tuple>

#include "two_devices.h"

namespace ostrel::engine::testing {
namespace {

namespace fs = std::filesystem;
using store::ActivityDirection;
using store::ActivityKind;
using store::ActivityRecord;

using PassActivity = InEachTransferMode<TwoDevices>;
INSTANTIATE_TEST_SUITE_P(Transfers, PassActivity, kTransferModes, transfer_mode_name);

// The records a device added since the last call, in path order (transfers in flight together
// land in any order).
class NewRecords {
 public:
  explicit NewRecords(Device& device) : device_(device) {}
  std::vector<ActivityRecord> take() {
    std::vector<ActivityRecord> all = device_.state_db->activity().latest().value();
    std::vector<ActivityRecord> added(all.begin(), all.end() - static_cast<long>(seen_));
    seen_ = all.size();
    std::sort(added.begin(), added.end(), [](const ActivityRecord& x, const ActivityRecord& y) {
      return std::tie(x.path, x.kind) < std::tie(y.path, y.kind);
    });
    return added;
  }

 private:
  Device& device_;
  std::size_t seen_ = 0;
};

void set_time(Device& device, std::int64_t seconds) {
  device.clock.wall = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::string conflict_copy_of(const Device& device, const std::string& stem) {
  for (const auto& [path, content] : device.personal_state()) {
    if (path.starts_with(stem + " (")) return path;
  }
  return {};
}

TEST_P(PassActivity, EachOutcomeIsRecordedOnceWithItsDirectionAndTime) {
  constexpr auto to_disk = ActivityDirection::to_disk;
  constexpr auto to_computer = ActivityDirection::to_computer;
  NewRecords on_a(*a);
  NewRecords on_b(*b);

  set_time(*a, 1000);
  set_time(*b, 2000);
  a->write("both.txt", "1");
  a->write("gone.txt", "g");
  a->write("keep.txt", "k");
  a->write("ren.txt", "r");
  ASSERT_TRUE(synced(*a));
  ASSERT_TRUE(synced(*b));
  EXPECT_EQ(on_a.take(),
            (std::vector<ActivityRecord>{{"both.txt", ActivityKind::uploaded, to_disk, 1000},
                                         {"gone.txt", ActivityKind::uploaded, to_disk, 1000},
                                         {"keep.txt", ActivityKind::uploaded, to_disk, 1000},
                                         {"ren.txt", ActivityKind::uploaded, to_disk, 1000}}));
  EXPECT_EQ(on_b.take(), (std::vector<ActivityRecord>{
                             {"both.txt", ActivityKind::downloaded, to_computer, 2000},
                             {"gone.txt", ActivityKind::downloaded, to_computer, 2000},
                             {"keep.txt", ActivityKind::downloaded, to_computer, 2000},
                             {"ren.txt", ActivityKind::downloaded, to_computer, 2000}}));
  EXPECT_FALSE(b->events.payloads("activity").empty());

  // Deleted and renamed on the disk, renamed here: a quiet pass after it adds nothing.
  set_time(*b, 2100);
  ASSERT_TRUE(disk->delete_node(node_at(personal(), "gone.txt")));
  ASSERT_TRUE(disk->rename_node(node_at(personal(), "ren.txt"), "renamed.txt"));
  fs::rename(b->root / "keep.txt", b->root / "kept.txt");
  ASSERT_TRUE(synced(*b));
  ASSERT_TRUE(synced(*b));
  EXPECT_EQ(on_b.take(),
            (std::vector<ActivityRecord>{{"gone.txt", ActivityKind::trashed, to_computer, 2100},
                                         {"kept.txt", ActivityKind::moved, to_disk, 2100},
                                         {"renamed.txt", ActivityKind::moved, to_computer, 2100}}));

  // Edited on both sides: the copy is made here, the disk's content comes down, the copy goes
  // up.
  ASSERT_TRUE(synced(*a));
  a->write("both.txt", "2");
  ASSERT_TRUE(synced(*a));
  b->write("both.txt", "3");
  set_time(*b, 2200);
  ASSERT_TRUE(synced(*b));
  const std::string copy = conflict_copy_of(*b, "both");
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(on_b.take(), (std::vector<ActivityRecord>{
                             {copy, ActivityKind::uploaded, to_disk, 2200},
                             {copy, ActivityKind::conflict_copy, ActivityDirection::local, 2200},
                             {"both.txt", ActivityKind::downloaded, to_computer, 2200}}));

  // A download that arrives damaged fails, and failing again on the next pass adds nothing.
  a->write("kept.txt", "changed");
  ASSERT_TRUE(synced(*a));
  disk->add_fault({.method = "GET",
                   .path_glob = "/api/v1/nodes/*/download",
                   .times = 2,
                   .status = 200,
                   .body = "changeD"});
  set_time(*b, 2300);
  ASSERT_TRUE(synced(*b));
  set_time(*b, 2400);
  ASSERT_TRUE(synced(*b));
  EXPECT_EQ(on_b.take(),
            (std::vector<ActivityRecord>{{"kept.txt", ActivityKind::failed, to_computer, 2300}}));
  ASSERT_TRUE(synced(*b));
  EXPECT_EQ(
      on_b.take(),
      (std::vector<ActivityRecord>{{"kept.txt", ActivityKind::downloaded, to_computer, 2400}}));
}

}  // namespace
}  // namespace ostrel::engine::testing
