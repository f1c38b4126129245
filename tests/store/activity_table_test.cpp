// What the client did lately: kept newest first, bounded, across reopening, without moving the
// change count the passes read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "store_fixture.h"

namespace ostrel::store {
namespace {

using Kind = ActivityKind;
using Direction = ActivityDirection;

// Direction defaults to to_disk, the common case for uploads.
ActivityRecord made(std::string path, Kind kind, std::int64_t time,
                    Direction direction = Direction::to_disk) {
  return ActivityRecord{
      .path = std::move(path), .kind = kind, .direction = direction, .time = time};
}

// Reduces records to their paths so a test can check order and duplicates only.
std::vector<std::string> paths_of(const std::vector<ActivityRecord>& records) {
  std::vector<std::string> paths;
  for (const ActivityRecord& record : records) paths.push_back(record.path);
  return paths;
}

TEST_F(StoreTest, ActivityIsNewestFirstAndSurvivesReopening) {
  const std::vector<ActivityRecord> first = {
      made("a.txt", Kind::uploaded, 100),
      made("Файлы компании/Отчёт.docx", Kind::downloaded, 101, Direction::to_computer),
      made("старое.txt", Kind::trashed, 102, Direction::to_computer)};
  const std::vector<ActivityRecord> second = {
      made("b (конфликт).txt", Kind::conflict_copy, 103, Direction::local),
      made("папка/c.txt", Kind::moved, 103, Direction::to_disk)};
  ASSERT_TRUE(db_->activity().add(first));
  ASSERT_TRUE(db_->activity().add(second));

  // Both records in the second batch share time 103, yet the later-added one comes first. Order is
  // newest insertion first, not only by time.
  const std::vector<ActivityRecord> expected = {second[1], second[0], first[2], first[1], first[0]};
  EXPECT_EQ(db_->activity().latest().value(), expected);
  EXPECT_EQ(db_->activity().latest(2).value(), (std::vector{second[1], second[0]}));
  // The oldest row shows kind and direction stored as their names, not numbers.
  EXPECT_EQ(query("SELECT kind, direction FROM activity ORDER BY id LIMIT 1"),
            (Rows{{"uploaded", "to_disk"}}));

  // Dropping the database and opening the same path shows the records come from the file, not from
  // memory.
  db_.reset();
  auto reopened = StateDatabase::open(path_);
  ASSERT_TRUE(reopened) << reopened.error().text;
  EXPECT_EQ((*reopened)->activity().latest().value(), expected);
}

TEST_F(StoreTest, ActivityKeepsOnlyTheNewestFiveHundred) {
  std::vector<ActivityRecord> batch;
  for (int i = 0; i < 480; ++i) batch.push_back(made("f" + std::to_string(i), Kind::uploaded, i));
  ASSERT_TRUE(db_->activity().add(batch));
  batch.clear();
  // One batch larger than the bound, too: only its newest stay.
  for (int i = 480; i < 1100; ++i)
    batch.push_back(made("f" + std::to_string(i), Kind::uploaded, i));
  // 480 records plus 620 gives 1100, and kActivityKept is 500. The first 600 (f0 to f599) are
  // dropped, leaving f600 to f1099 newest first, even though this second batch alone exceeds the
  // bound.
  ASSERT_TRUE(db_->activity().add(batch));

  const std::vector<ActivityRecord> kept = db_->activity().latest().value();
  ASSERT_EQ(kept.size(), kActivityKept);
  EXPECT_EQ(kept.front().path, "f1099");
  EXPECT_EQ(kept.back().path, "f600");
  EXPECT_EQ(query("SELECT COUNT(*) FROM activity"), Rows{{"500"}});
}

TEST_F(StoreTest, ARepeatedFailureOfOnePathIsKeptOnce) {
  ASSERT_TRUE(db_->activity().add(std::vector{made("x", Kind::failed, 1, Direction::local),
                                              made("y", Kind::failed, 1, Direction::local)}));
  // Refused again on the next passes: nothing new; after something else happened, it counts.
  ASSERT_TRUE(db_->activity().add(std::vector{made("x", Kind::failed, 2, Direction::local)}));
  // The failure of x at 2 is dropped because x's newest record is already a failure. The upload at
  // 3 breaks the run, so the failure at 4 is kept. The failure at 5, in the same batch, repeats it
  // and is dropped.
  ASSERT_TRUE(db_->activity().add(std::vector{made("x", Kind::uploaded, 3),
                                              made("x", Kind::failed, 4, Direction::local),
                                              made("x", Kind::failed, 5, Direction::local)}));
  EXPECT_EQ(paths_of(db_->activity().latest().value()),
            (std::vector<std::string>{"x", "x", "y", "x"}));
  // The front record has time 4, confirming the failure at 5 never landed.
  EXPECT_EQ(db_->activity().latest().value().front().time, 4);
}

TEST_F(StoreTest, ActivityLeavesTheChangeCountAlone) {
  const std::int64_t before = db_->change_count();
  std::vector<ActivityRecord> batch;
  for (int i = 0; i < 600; ++i) batch.push_back(made("f" + std::to_string(i), Kind::uploaded, i));
  // 600 records also trigger trimming past the bound, and still the change count stays put.
  ASSERT_TRUE(db_->activity().add(batch));
  EXPECT_EQ(db_->change_count(), before);
}

// Another folder or another account: the paths named no longer lead anywhere, or belong to
// someone else.
TEST_F(StoreTest, ResetSyncForgetsTheActivity) {
  ASSERT_TRUE(db_->activity().add(std::vector{made("a.txt", Kind::uploaded, 1)}));
  ASSERT_TRUE(db_->reset_sync());
  EXPECT_EQ(db_->activity().latest().value(), std::vector<ActivityRecord>{});
}

TEST_F(StoreTest, UnreadableActivityRowsAreLeftOut) {
  // Rows written straight into the table with an unknown kind ("exploded") or direction
  // ("sideways") are skipped when reading, not treated as errors. The readable rows keep
  // newest-first order, d then a.
  raw_exec(
      "INSERT INTO activity (path, kind, direction, time) VALUES "
      "('a', 'uploaded', 'to_disk', 1), ('b', 'exploded', 'to_disk', 2), "
      "('c', 'moved', 'sideways', 3), ('d', 'moved', 'local', 4)");
  EXPECT_EQ(paths_of(db_->activity().latest().value()), (std::vector<std::string>{"d", "a"}));
}

}  // namespace
}  // namespace ostrel::store
