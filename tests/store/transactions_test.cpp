// The remote tree and the two transactions: all or nothing, and never left open.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "fault_vfs.h"
#include "store_fixture.h"

namespace ostrel::store {
namespace {

// A folder node. A root folder gets std::nullopt as its parent and is stored with a NULL
// parent_id.
RemoteNode folder(std::int64_t id, std::optional<std::int64_t> parent, std::string name) {
  return RemoteNode{
      .id = id, .parent_id = parent, .kind = NodeKind::folder, .name = std::move(name)};
}

// A file node whose version id is derived from its id, so file 2 has version 20 and file 3 has
// version 30.
RemoteNode file(std::int64_t id, std::int64_t parent, std::string name) {
  return RemoteNode{.id = id,
                    .parent_id = parent,
                    .kind = NodeKind::file,
                    .name = std::move(name),
                    .version_id = id * 10,
                    .sha256 = std::string(64, 'f'),
                    .size = 1234};
}

using TreeTest = StoreTest;

TEST_F(TreeTest, WriteTreeReplacesNodesByIdAndLoadSkipsDeletedOnes) {
  const std::vector<RemoteNode> first = {folder(1, std::nullopt, "Документы"), file(2, 1, "a.txt"),
                                         file(3, 1, "b.txt")};
  ASSERT_TRUE(db_->tree().write_tree(first, 10));
  RemoteNode renamed = file(2, 1, "a2.txt");
  RemoteNode deleted = file(3, 1, "b.txt");
  deleted.deleted = true;
  // Two records for node 2 arrive in one page, and the later one, renamed, must win. Node 3
  // arrives marked deleted.
  const std::vector<RemoteNode> second = {file(2, 1, "stale.txt"), renamed, deleted};
  ASSERT_TRUE(db_->tree().write_tree(second, 11));

  // The loader leaves out node 3, which stays in the table with deleted set to 1, as the query
  // below shows. Sorting by id keeps the comparison free of the loader's order.
  auto nodes = load_remote_tree(db_->tree());
  ASSERT_TRUE(nodes) << nodes.error().text;
  std::sort(nodes->begin(), nodes->end(), [](auto& a, auto& b) { return a.id < b.id; });
  EXPECT_EQ(*nodes, (std::vector<RemoteNode>{folder(1, std::nullopt, "Документы"), renamed}));
  EXPECT_EQ(query("SELECT id, typeof(parent_id), deleted FROM remote ORDER BY id"),
            (Rows{{"1", "null", "0"}, {"2", "integer", "0"}, {"3", "integer", "1"}}));
  // The page's cursor, 11, is stored along with its nodes.
  EXPECT_EQ(db_->settings().read_cursor(), 11);
}

// Node kinds are stored as the server names them; a kind the sync does not know reads as
// `other`, in the tree and in the entries alike.
TEST_F(TreeTest, NodeKindsAreStoredAsTheirTexts) {
  ASSERT_TRUE(
      db_->tree().write_tree(std::vector{folder(1, std::nullopt, "a"), file(2, 1, "b")}, 1));
  ASSERT_TRUE(db_->tree().put_entry("a", Entry{.node_id = 1, .kind = NodeKind::folder}));
  ASSERT_TRUE(db_->tree().put_entry("a/b", Entry{.node_id = 2, .kind = NodeKind::file}));
  // The kinds are stored as the texts folder and file in both tables.
  EXPECT_EQ(query("SELECT id, kind FROM remote ORDER BY id"),
            (Rows{{"1", "folder"}, {"2", "file"}}));
  EXPECT_EQ(query("SELECT path, kind FROM entries ORDER BY path"),
            (Rows{{"a", "folder"}, {"a/b", "file"}}));

  // Rows written straight through the second connection, with a kind the code has no name for.
  raw_exec(
      "INSERT INTO remote (id, parent_id, kind, name, size, deleted) VALUES (3, 1, 'link', 'c', 0, "
      "0);"
      "INSERT INTO entries (path, node_id, kind, size, mtime) VALUES ('a/c', 3, 'link', 0, 0);");
  std::vector<std::pair<std::int64_t, NodeKind>> nodes;
  // read_remote_tree calls the callback once per row. The unknown kind arrives as NodeKind::other
  // and does not fail the read.
  ASSERT_TRUE(db_->tree().read_remote_tree(
      [&](const RemoteNodeView& node) { nodes.emplace_back(node.id, node.kind); }));
  EXPECT_EQ(nodes, (std::vector<std::pair<std::int64_t, NodeKind>>{
                       {1, NodeKind::folder}, {2, NodeKind::file}, {3, NodeKind::other}}));
  // load_entries maps the same unknown text to NodeKind::other.
  const EntryMap entries = load_entries(db_->tree()).value();
  EXPECT_EQ(entries.at("a").kind, NodeKind::folder);
  EXPECT_EQ(entries.at("a/b").kind, NodeKind::file);
  EXPECT_EQ(entries.at("a/c").kind, NodeKind::other);
}

TEST_F(TreeTest, CursorIsStoredAsDecimalTextEvenWithoutNodes) {
  // The extremes of a 64-bit integer check that the value is written in full as decimal text and
  // read back without overflow.
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {0, "0"},
      {7, "7"},
      {-42, "-42"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"}};
  for (const auto& [cursor, text] : cases) {
    // An empty page still writes its cursor as a text value under the key cursor, and it adds no
    // rows to remote.
    ASSERT_TRUE(db_->tree().write_tree({}, cursor));
    EXPECT_EQ(query("SELECT value, typeof(value) FROM config WHERE key = 'cursor'"),
              (Rows{{text, "text"}}));
    EXPECT_EQ(db_->settings().read_cursor(), cursor);
  }
  EXPECT_EQ(query("SELECT COUNT(*) FROM remote"), Rows{{"0"}});
}

// What passes keep in memory is read again only when this count moved, so every write that can
// change the tree or the entries must move it; the feed's cursor alone must not.
TEST_F(TreeTest, TheChangeCountSkipsTheCursorAndSeesEveryOtherWrite) {
  ASSERT_TRUE(db_->tree().write_tree(std::vector{folder(1, std::nullopt, "a")}, 5));
  std::int64_t before = db_->change_count();
  // Writing the same cursor with no nodes must leave the count unchanged, and so must a new cursor
  // alone.
  ASSERT_TRUE(db_->tree().write_tree({}, 5));
  EXPECT_EQ(db_->change_count(), before) << "a quiet page";
  ASSERT_TRUE(db_->tree().write_tree({}, 9));
  EXPECT_EQ(db_->change_count(), before) << "a cursor moved by changes elsewhere";
  EXPECT_EQ(db_->settings().read_cursor(), 9);

  // Each of these writes must move the count, whether it goes through this handle or through the
  // second connection. The last two show that the count notices writes this handle did not make.
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"a page with nodes",
       [&] { ASSERT_TRUE(db_->tree().write_tree(std::vector{file(2, 1, "b")}, 9)); }},
      {"an entry",
       [&] {
         ASSERT_TRUE(db_->tree().put_entry("a", Entry{.node_id = 1, .kind = NodeKind::folder}));
       }},
      {"a mark", [&] { ASSERT_TRUE(db_->tree().mark_entries("a", true, false)); }},
      {"a reset of the tree", [&] { ASSERT_TRUE(db_->tree().reset_tree()); }},
      {"another connection",
       [&] {
         raw_exec(
             "INSERT INTO remote VALUES (7, NULL, 'file', 'x', "
             "1, NULL, 0, 0)");
       }},
      {"another connection's delete", [&] { raw_exec("DELETE FROM entries"); }},
  };
  for (const auto& [what, write] : writes) {
    SCOPED_TRACE(what);
    // The count is taken again before each write, so each case is checked on its own.
    before = db_->change_count();
    write();
    EXPECT_NE(db_->change_count(), before);
  }
}

TEST_F(TreeTest, ReadsThatStopEarlyLeaveNoReadOpen) {
  // The setting read and the row count come first. After them, a full checkpoint runs from the
  // second connection, and the first column of its result is 0 only when nothing blocked it.
  ASSERT_TRUE(db_->settings().set(kScopeKey, "company:7"));
  ASSERT_TRUE(db_->tree().write_tree(
      std::vector{folder(2, std::nullopt, "b"), folder(1, std::nullopt, "a")}, 3));
  // Each stops after its first row; its statement is kept for the next call.
  ASSERT_EQ(db_->settings().get(kScopeKey).value(), std::optional<std::string>("company:7"));
  ASSERT_TRUE(db_->tree().remote_row_count());
  // A reader still open on the handle would keep the log from being emptied.
  EXPECT_EQ(query("PRAGMA wal_checkpoint(TRUNCATE)")[0][0], "0");

  std::vector<std::int64_t> ids;
  // The page wrote node 2 before node 1, so the order seen here does not come from the order of
  // writing.
  ASSERT_TRUE(
      db_->tree().read_remote_tree([&](const RemoteNodeView& node) { ids.push_back(node.id); }));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2})) << "by ascending id";
}

TEST_F(TreeTest, ResetTreeEmptiesTheMirrorAndTheCursorOnly) {
  ASSERT_TRUE(db_->tree().write_tree(std::vector{folder(1, std::nullopt, "a")}, 5));
  ASSERT_TRUE(db_->settings().set(kScopeKey, "company:7"));
  ASSERT_TRUE(db_->tree().put_entry("a", Entry{.node_id = 1, .kind = NodeKind::folder}));
  // reset_tree removes every remote row and the cursor row, but it leaves the scope setting and
  // the entries. With no cursor row, read_cursor gives 0.
  ASSERT_TRUE(db_->tree().reset_tree());
  EXPECT_EQ(query("SELECT COUNT(*) FROM remote"), Rows{{"0"}});
  EXPECT_EQ(query("SELECT key, value FROM config"), (Rows{{"scope", "company:7"}}));
  EXPECT_EQ(query("SELECT path FROM entries"), Rows{{"a"}});
  EXPECT_EQ(db_->settings().read_cursor(), 0);
}

TEST_F(TreeTest, AFailedStatementRollsTheWholeTransactionBack) {
  // The starting state is node 1 named old, cursor 3, and a backup source with two files, neither
  // of them gone.
  ASSERT_TRUE(db_->tree().write_tree(std::vector{folder(1, std::nullopt, "old")}, 3));
  const auto id = db_->backup().add_source("/p", "p", SourceKind::folder, 1);
  ASSERT_TRUE(id);
  ASSERT_TRUE(db_->backup().put_file(*id, "a", BackupFile{.sha256 = "aa"}));
  ASSERT_TRUE(db_->backup().put_file(*id, "b", BackupFile{.sha256 = "bb"}));
  // Takes a snapshot of the remote rows and every setting through the second connection, to
  // compare before and after each failed operation.
  auto tree = [&] {
    Rows rows = query("SELECT id, parent_id, name FROM remote ORDER BY id");
    for (auto& setting : query("SELECT key, value FROM config ORDER BY key"))
      rows.push_back(setting);
    return rows;
  };
  const Rows tree_before = tree();
  const std::vector<RemoteNode> page = {folder(1, std::nullopt, "new"), folder(2, 1, "x"),
                                        folder(3, 1, "y")};
  const std::vector<std::string> gone = {"a", "b"};

  struct Case {
    const char* trigger;
    std::function<Result<void>()> operation;
    const char* expected;
  };
  // The first trigger fails on the page's third node, after two rows went in. The second fails on
  // writing the cursor, after every node. The third fails on marking b, after a. In each case the
  // writes already done must be undone.
  const std::vector<Case> cases = {
      {"CREATE TRIGGER t BEFORE INSERT ON remote WHEN new.id = 3 "
       "BEGIN SELECT RAISE(ABORT, 'boom'); END",
       [&] { return db_->tree().write_tree(page, 4); }, "запись дерева диска: boom"},
      {"CREATE TRIGGER t BEFORE INSERT ON config BEGIN SELECT RAISE(ABORT, 'boom'); END",
       [&] { return db_->tree().write_tree(page, 4); }, "запись курсора: boom"},
      {"CREATE TRIGGER t BEFORE UPDATE ON backup_files WHEN new.path = 'b' "
       "BEGIN SELECT RAISE(ABORT, 'boom'); END",
       [&] { return db_->backup().mark_gone(*id, gone); }, "отметка удалённого: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Each trigger is created before the call and dropped after it, so only one is present at a
    // time.
    raw_exec(c.trigger);
    auto result = c.operation();
    ASSERT_FALSE(result);
    // Each error is the failing statement's own label followed by the trigger's message.
    EXPECT_EQ(result.error().text, c.expected);
    EXPECT_EQ(tree(), tree_before);
    EXPECT_EQ(query("SELECT COUNT(*) FROM backup_files WHERE gone = 1"), Rows{{"0"}});
    raw_exec("DROP TRIGGER t");
    // A connection left inside the transaction could not begin the next one.
    EXPECT_TRUE(db_->tree().write_tree({}, 3));
    EXPECT_TRUE(db_->backup().mark_gone(*id, {}));
  }
}

// An I/O error makes SQLite end the transaction by itself; a busy commit leaves it open
// for the caller to roll back. Either way the commit's own error text is reported.
TEST(TransactionCommit, AFailedCommitIsReportedUnderItsLabelAndLeavesNothing) {
  // Each fault makes the commit itself fail, because a commit in write-ahead mode has to write to
  // the log.
  const std::vector<std::pair<int, const char*>> cases = {
      {SQLITE_IOERR_WRITE, "disk I/O error"},
      {SQLITE_BUSY, "database is locked"},
  };
  for (const auto& [fault, text] : cases) {
    SCOPED_TRACE(text);
    // Declared before the database, so it is destroyed after the connection closes and stays
    // registered while the connection uses it.
    FaultVfs vfs;
    ostrel::testing::TempDir dir;
    const std::string path = (dir / "state.db").string();
    // The URI names the fault VFS, so this connection's files, its log among them, go through it.
    auto opened = StateDatabase::open("file:" + path + "?vfs=" + FaultVfs::kName);
    ASSERT_TRUE(opened) << opened.error().text;
    StateDatabase& db = **opened;
    const auto id = db.backup().add_source("/p", "p", SourceKind::folder, 1);
    ASSERT_TRUE(id);
    ASSERT_TRUE(db.backup().put_file(*id, "a", BackupFile{.sha256 = "aa"}));
    // A cursor of 1 is committed before any fault, to compare against after the failed writes.
    ASSERT_TRUE(db.tree().write_tree({}, 1));

    // From here every log write returns the fault. Both operations below therefore fail at commit
    // and report their commit labels, not a statement's label.
    vfs.fail_log_writes(fault);
    auto written = db.tree().write_tree(std::vector{folder(1, std::nullopt, "a")}, 2);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, std::string("сохранение изменений: ") + text);
    const std::vector<std::string> gone = {"a"};
    auto marked = db.backup().mark_gone(*id, gone);
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error().text, std::string("сохранение отметок: ") + text);
    // Log writes go through again, so the checks below read what was actually committed.
    vfs.fail_log_writes(SQLITE_OK);

    // The failed page left the cursor at 1 and the tree empty, and the failed mark left the one
    // file counted and not gone.
    EXPECT_EQ(db.settings().read_cursor(), 1);
    auto tree = load_remote_tree(db.tree());
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->empty());
    EXPECT_EQ(db.backup().file_totals(*id), (FileTotals{.files = 1, .bytes = 0, .gone = 0}));
    // No transaction was left open: the next ones begin and commit.
    ASSERT_TRUE(db.tree().write_tree(std::vector{folder(1, std::nullopt, "a")}, 2));
    ASSERT_TRUE(db.backup().mark_gone(*id, gone));
    EXPECT_EQ(db.settings().read_cursor(), 2);
    EXPECT_EQ(db.backup().file_totals(*id), (FileTotals{.files = 0, .bytes = 0, .gone = 1}));
  }
}

}  // namespace
}  // namespace ostrel::store
