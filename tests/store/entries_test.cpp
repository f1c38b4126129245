// The entries table: insert or replace, renames, re-rooting and the two flags.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace ostrel::store {
namespace {

// Builds the smallest entry the tests need: a file with the given node id and every other field
// left at its default.
Entry file_entry(std::int64_t node_id) { return Entry{.node_id = node_id, .kind = NodeKind::file}; }

class EntriesTest : public StoreTest {
 protected:
  // Puts each path as a file entry, numbering node ids from 1 in list order. A failed put ends
  // only this helper, since a fatal gtest assertion returns from the function it is in.
  void put_all(const std::vector<std::string>& paths) {
    std::int64_t node_id = 1;
    for (const auto& path : paths) ASSERT_TRUE(db_->tree().put_entry(path, file_entry(node_id++)));
  }
  // Lists the stored paths in the order load_entries yields them, and the expectations below are
  // all in ascending byte order. A failed load records a test failure and gives an empty list.
  std::vector<std::string> paths() {
    auto entries = load_entries(db_->tree());
    EXPECT_TRUE(entries) << entries.error().text;
    std::vector<std::string> result;
    if (entries) {
      for (const auto& [path, entry] : *entries) result.push_back(path);
    }
    return result;
  }
};

TEST_F(EntriesTest, PutStoresEveryFieldAndReplacesByPath) {
  // Fills every field with values that test the column types: a size above 2^32 and an mtime near
  // 1.7e18 need 64-bit integers, and the sha256 is 64 characters long.
  const Entry full{.node_id = 7,
                   .kind = NodeKind::file,
                   .version_id = 12,
                   .sha256 = std::string(64, 'a'),
                   .size = 5'000'000'000,
                   .mtime = 1'700'000'000'123'456'789,
                   .missing = true,
                   .restore = false};
  // Leaves version_id and sha256 unset and uses a negative mtime, so unset optionals must come
  // back unset and be stored as NULL.
  const Entry bare{.node_id = 8, .kind = NodeKind::folder, .size = 0, .mtime = -5};
  // This first put at the path is replaced whole by the next one, so its folder kind and node id 1
  // must not survive.
  ASSERT_TRUE(
      db_->tree().put_entry("Документы/план.txt", Entry{.node_id = 1, .kind = NodeKind::folder}));
  ASSERT_TRUE(db_->tree().put_entry("Документы/план.txt", full));
  ASSERT_TRUE(db_->tree().put_entry("Документы", bare));

  auto entries = load_entries(db_->tree());
  ASSERT_TRUE(entries) << entries.error().text;
  EXPECT_EQ(*entries, (EntryMap{{"Документы", bare}, {"Документы/план.txt", full}}));
  // Checks the stored forms through the second connection: unset optionals are NULL rather than
  // zero or empty text, and the flags are stored as 0 and 1.
  EXPECT_EQ(query("SELECT typeof(version_id), typeof(sha256), missing, restore FROM entries "
                  "ORDER BY path"),
            (Rows{{"null", "null", "0", "0"}, {"integer", "text", "1", "0"}}));
}

TEST_F(EntriesTest, DeleteAndMoveTouchOneRowOnly) {
  put_all({"a", "a/b", "c"});
  // Deleting a path leaves its children in place. Moving renames just the one row, so a/b becomes
  // d and nothing else changes.
  ASSERT_TRUE(db_->tree().delete_entry("a"));
  EXPECT_EQ(paths(), (std::vector<std::string>{"a/b", "c"}));
  ASSERT_TRUE(db_->tree().move_entry("a/b", "d"));
  EXPECT_EQ(paths(), (std::vector<std::string>{"c", "d"}));

  // Moving onto a path that exists fails on the table's unique path instead of replacing that row.
  // The error is the operation's label followed by SQLite's message, and both rows stay as they
  // were.
  auto clash = db_->tree().move_entry("c", "d");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().text, "перенос записи: UNIQUE constraint failed: entries.path");
  EXPECT_EQ(paths(), (std::vector<std::string>{"c", "d"}));
}

TEST_F(EntriesTest, MoveChildrenReRootsEverythingBelowCountingCharacters) {
  struct Case {
    const char* name;
    std::string old_path, new_path;
    std::vector<std::string> before, after;
  };
  // In every case the path itself and any sibling whose name only starts with the same text stay
  // put; only rows below old_path plus a slash take the new prefix. In the last case the moved
  // rows land inside old_path's own subtree, yet each moves once: a/b becomes a/sub/b, not
  // a/sub/sub/b.
  const std::vector<Case> cases = {
      {"ascii",
       "a",
       "x/y",
       {"a", "a/b", "a/b/c", "ab/c", "b/a/c"},
       {"a", "ab/c", "b/a/c", "x/y/b", "x/y/b/c"}},
      // 16 characters but 30 bytes in "Документы/Отчёт/": a byte count would cut the
      // remainder in the wrong place.
      {"cyrillic",
       "Документы/Отчёт",
       "Архив/2024",
       {"Документы/Отчёт", "Документы/Отчёт/Март/итог.xlsx", "Документы/Отчёты/x"},
       {"Архив/2024/Март/итог.xlsx", "Документы/Отчёт", "Документы/Отчёты/x"}},
      // Broken UTF-8 in a file name is kept and counted the way SQLite counts it: a stray
      // continuation byte is one character, a lead byte takes the continuations after it.
      {"invalid utf-8",
       "x\x80\xE2\x82",
       "new\xC3",
       {"x\x80\xE2\x82", "x\x80\xE2\x82/f\x80ile", "x\x80\xE2\x82x/f"},
       {"new\xC3/f\x80ile", "x\x80\xE2\x82", "x\x80\xE2\x82x/f"}},
      {"into its own subfolder", "a", "a/sub", {"a/b", "a/c/d"}, {"a/sub/b", "a/sub/c/d"}},
  };
  // Each case starts from a table emptied through the second connection, with node ids numbered
  // again from 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raw_exec("DELETE FROM entries");
    put_all(c.before);
    ASSERT_TRUE(db_->tree().move_entry_children(c.old_path, c.new_path));
    EXPECT_EQ(paths(), c.after);
  }
}

TEST_F(EntriesTest, MarkSetsBothFlagsOnThePathAndBelow) {
  put_all({"a", "a/b", "a/b/c", "a/bc", "b"});
  // Marking a/b sets missing on a/b and a/b/c but not on a/bc, whose name only begins with the
  // same letters.
  ASSERT_TRUE(db_->tree().mark_entries("a/b", true, false));
  EXPECT_EQ(query("SELECT path, missing, restore FROM entries ORDER BY path"),
            (Rows{{"a", "0", "0"},
                  {"a/b", "1", "0"},
                  {"a/b/c", "1", "0"},
                  {"a/bc", "0", "0"},
                  {"b", "0", "0"}}));
  // Both flags are written, not only the ones passed as true: this call clears the missing marks
  // set above while it sets restore on the whole subtree of a.
  ASSERT_TRUE(db_->tree().mark_entries("a", false, true));
  EXPECT_EQ(query("SELECT path, missing, restore FROM entries ORDER BY path"),
            (Rows{{"a", "0", "1"},
                  {"a/b", "0", "1"},
                  {"a/b/c", "0", "1"},
                  {"a/bc", "0", "1"},
                  {"b", "0", "0"}}));
}

// Names that sort right beside "a/" in byte order ("-" and "." before "/", "0" and "ä" after it)
// are not below "a".
TEST_F(EntriesTest, MarkAndMoveTakeOnlyPathsBelowNotNamesThatSortBesideThem) {
  // Both a/x and a/\x7f are children of a and must be taken whatever byte follows the slash. a0/x
  // shows that a child of a neighbouring name stays untouched.
  put_all({"a", "a-b", "a.b", "a/x", "a/\x7f", "a0", "a0/x", "aä", "b"});
  ASSERT_TRUE(db_->tree().mark_entries("a", true, false));
  EXPECT_EQ(query("SELECT path FROM entries WHERE missing = 1 ORDER BY path"),
            (Rows{{"a"}, {"a/x"}, {"a/\x7f"}}));
  // The move takes the same set as the mark: only a/x and a/\x7f are re-rooted, and a itself keeps
  // its path.
  ASSERT_TRUE(db_->tree().move_entry_children("a", "z"));
  EXPECT_EQ(paths(), (std::vector<std::string>{"a", "a-b", "a.b", "a0", "a0/x", "aä", "b", "z/x",
                                               "z/\x7f"}));
}

TEST_F(EntriesTest, MissingLoadTakesOnlyMarkedRowsAndTheChangeCountMovesOnlyOnWrites) {
  put_all({"a", "a/b", "a/b/c", "b"});
  ASSERT_TRUE(db_->tree().mark_entries("a/b", true, false));
  // Asking for EntryRows::missing loads only the rows whose missing flag is set, here a/b and its
  // child.
  auto missing = load_entries(db_->tree(), store::EntryRows::missing);
  ASSERT_TRUE(missing) << missing.error().text;
  std::vector<std::string> missing_paths;
  for (const auto& [path, entry] : *missing) missing_paths.push_back(path);
  EXPECT_EQ(missing_paths, (std::vector<std::string>{"a/b", "a/b/c"}));

  // Reads of either kind must leave the change count as it was, and the delete, being a write,
  // must raise it.
  const std::int64_t before = db_->change_count();
  ASSERT_TRUE(load_entries(db_->tree()));
  ASSERT_TRUE(load_entries(db_->tree(), store::EntryRows::missing));
  EXPECT_EQ(db_->change_count(), before);
  ASSERT_TRUE(db_->tree().delete_entry("b"));
  EXPECT_GT(db_->change_count(), before);
}

TEST_F(EntriesTest, LoadFailsOnARowThatCannotBeRead) {
  put_all({"a"});
  // Stores text in node_id through the second connection, a value the loader cannot read as a node
  // id.
  raw_exec(
      "INSERT INTO entries (path, node_id, kind, size, mtime) VALUES ('b', 'x', 'file', 0, 0)");
  auto entries = load_entries(db_->tree());
  // One unreadable row fails the whole load with an error that names the column; the row is not
  // skipped.
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().text, "неверное значение в столбце node_id");
}

}  // namespace
}  // namespace ostrel::store
