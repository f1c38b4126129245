// The user's choices of folders: kept by node, replaced whole, written all or nothing.
#include <gtest/gtest.h>

#include <vector>

#include "store_fixture.h"

namespace ostrel::store {
namespace {

using Choice = FolderChoice;

// choose replaces a row by node id, so the second call overwrites node 4 whole and clears its path
// and size. load returns rows by ascending node id, though node 9 was chosen first.
TEST_F(StoreTest, FolderChoicesAreKeptByNodeAndTheLatestChoiceWins) {
  const std::vector<FolderChoiceRow> first = {
      {.node_id = 9, .choice = Choice::excluded, .local_path = "Архив", .size = 0},
      {.node_id = 4, .choice = Choice::waiting, .local_path = "Видео", .size = 2048},
  };
  ASSERT_TRUE(db_->folder_choices().choose(first));
  ASSERT_TRUE(db_->folder_choices().choose(std::vector<FolderChoiceRow>{
      {.node_id = 4, .choice = Choice::included, .local_path = "", .size = 0}}));
  EXPECT_EQ(db_->folder_choices().load().value(),
            (std::vector<FolderChoiceRow>{
                {.node_id = 4, .choice = Choice::included, .local_path = "", .size = 0},
                {.node_id = 9, .choice = Choice::excluded, .local_path = "Архив", .size = 0}}));
  // forget removes only the ids given, which leaves node 4.
  ASSERT_TRUE(db_->folder_choices().forget(std::vector<std::int64_t>{9}));
  EXPECT_EQ(db_->folder_choices().load().value().size(), 1u);
}

TEST_F(StoreTest, AChoiceThatFailsHalfWayWritesNothing) {
  // The trigger refuses only the second row, so the insert of the first row must be undone along
  // with it.
  raw_exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON folder_choices WHEN NEW.node_id = 2 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const auto done = db_->folder_choices().choose(std::vector<FolderChoiceRow>{
      {.node_id = 1, .choice = Choice::excluded, .local_path = "a", .size = 0},
      {.node_id = 2, .choice = Choice::excluded, .local_path = "b", .size = 0}});
  ASSERT_FALSE(done);
  // The error is the operation's label followed by the trigger's message, and the table is still
  // empty afterwards.
  EXPECT_EQ(done.error().text, "выбор папок: refused");
  EXPECT_TRUE(db_->folder_choices().load().value().empty());
}

// Another folder or another account: the nodes may be someone else's.
TEST_F(StoreTest, ResetSyncForgetsTheFolderChoicesAndTheFirstSync) {
  ASSERT_TRUE(db_->folder_choices().choose(std::vector<FolderChoiceRow>{
      {.node_id = 1, .choice = Choice::excluded, .local_path = "a", .size = 0}}));
  ASSERT_TRUE(db_->settings().set(kSyncedOnceKey, "1"));
  // reset_sync clears both the choices and the synced-once setting, which then reads as absent.
  ASSERT_TRUE(db_->reset_sync());
  EXPECT_TRUE(db_->folder_choices().load().value().empty());
  EXPECT_EQ(db_->settings().get(kSyncedOnceKey).value(), std::nullopt);
}

TEST_F(StoreTest, UnreadableFolderChoicesAreLeftOut) {
  // The second row holds a choice the code does not know. Unlike load_entries, this load skips
  // such a row and still succeeds with the readable one.
  raw_exec("INSERT INTO folder_choices (node_id, choice) VALUES (1, 'excluded'), (2, 'maybe');");
  const auto rows = db_->folder_choices().load().value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].node_id, 1);
}

}  // namespace
}  // namespace ostrel::store
