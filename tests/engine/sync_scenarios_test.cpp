// Whole sync cycles on two devices of one account, compared as whole trees.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/conflict_name.h"
#include "engine/pending.h"
#include "two_devices.h"

namespace ostrel::engine::testing {
namespace {

namespace fs = std::filesystem;

using SyncScenarios = InEachTransferMode<TwoDevices>;
INSTANTIATE_TEST_SUITE_P(Transfers, SyncScenarios, kTransferModes, transfer_mode_name);

TEST_P(SyncScenarios, NewFilesAndFoldersTravelBothWays) {
  a->write("docs/a.txt", "a");
  a->write("docs/sub/b.txt", "bb");
  a->write("top.txt", "t");
  fs::create_directories(a->root / "empty");
  b->write("pics/c.bin", "ccc");
  b->write("d.txt", "");
  converge();

  const TreeState expected = {
      {"d.txt", ""},         {"docs", kFolder},        {"docs/a.txt", "a"},
      {"docs/sub", kFolder}, {"docs/sub/b.txt", "bb"}, {"empty", kFolder},
      {"pics", kFolder},     {"pics/c.bin", "ccc"},    {"top.txt", "t"},
  };
  EXPECT_EQ(server_state(), expected);
  EXPECT_EQ(a->personal_state(), expected);
  EXPECT_EQ(b->personal_state(), expected);

  // A quiet cycle transfers nothing.
  disk->reset_counters();
  ASSERT_TRUE(synced(*a));
  ASSERT_TRUE(synced(*b));
  EXPECT_EQ(downloads() + uploads() + node_moves(), 0);
}

TEST_P(SyncScenarios, ServerRenamesAndMovesBecomeLocalRenames) {
  a->write("docs/a.txt", "a");
  a->write("docs/deep/b.txt", "b");
  a->write("x.txt", "x");
  converge();
  const devdisk::Id docs = node_at(personal(), "docs");
  const devdisk::Id a_txt = node_at(personal(), "docs/a.txt");
  const devdisk::Id x_txt = node_at(personal(), "x.txt");

  ASSERT_TRUE(disk->rename_node(docs, "papers"));
  const devdisk::Id archive = disk->make_folder(personal(), std::nullopt, "archive").value();
  ASSERT_TRUE(disk->move_node(x_txt, archive, "y.txt"));
  disk->reset_counters();
  ASSERT_TRUE(synced(*a));

  EXPECT_EQ(a->personal_state(), server_state());
  EXPECT_EQ(a->personal_state().at("archive/y.txt"), "x");
  EXPECT_EQ(downloads(), 0);
  EXPECT_EQ(uploads(), 0);
  const auto entries = load_entries(a->state_db->tree()).value();
  EXPECT_EQ(entries.at("papers/a.txt").node_id, a_txt);
  EXPECT_TRUE(entries.contains("papers/deep/b.txt"));
  EXPECT_FALSE(entries.contains("docs/a.txt"));
  EXPECT_FALSE(entries.contains("x.txt"));
  EXPECT_TRUE(a->trash.paths.empty());
}

TEST_P(SyncScenarios, LocalRenameBecomesOneMove) {
  a->write("a.txt", "alpha");
  a->write("g.txt", "gamma");
  fs::create_directories(a->root / "docs");
  converge();
  const devdisk::Id alpha = node_at(personal(), "a.txt");
  const devdisk::Id gamma = node_at(personal(), "g.txt");

  fs::rename(a->root / "a.txt", a->root / "docs" / "renamed.txt");
  // Two new files with the content of one vanished file: the first in path order is the move.
  fs::rename(a->root / "g.txt", a->root / "copy1.txt");
  fs::copy_file(a->root / "copy1.txt", a->root / "copy2.txt");
  disk->reset_counters();
  ASSERT_TRUE(synced(*a));

  EXPECT_EQ(node_moves(), 2);
  EXPECT_EQ(uploads(), 1);  // copy2.txt
  EXPECT_EQ(node_at(personal(), "docs/renamed.txt"), alpha);
  EXPECT_EQ(node_at(personal(), "copy1.txt"), gamma);
  EXPECT_EQ(disk->versions(alpha).value().size(), 1u);
  EXPECT_EQ(a->personal_state(), server_state());
  EXPECT_TRUE(compute_pending_list(*a->shared).empty());

  // The other device applies the moves as renames and fetches only the new file.
  disk->reset_counters();
  ASSERT_TRUE(synced(*b));
  EXPECT_EQ(downloads(), 1);
  EXPECT_EQ(b->personal_state(), server_state());
}

TEST_P(SyncScenarios, EditsOnBothSidesKeepTheServersContentAndAConflictCopy) {
  a->write("r.txt", "base");
  converge();
  a->write("r.txt", "from A");
  b->write("r.txt", "from B, longer");
  ASSERT_TRUE(synced(*a));
  ASSERT_TRUE(synced(*b));
  ASSERT_TRUE(synced(*a));

  const std::string copy = conflict_copy_path("r.txt", conflict_stamp(b->clock.wall.load()));
  const TreeState expected = {{"r.txt", "from A"}, {copy, "from B, longer"}};
  EXPECT_EQ(server_state(), expected);
  EXPECT_EQ(a->personal_state(), expected);
  EXPECT_EQ(b->personal_state(), expected);
}

// What a user with a hidden window hears of: one report per pass, with the copy's path and the
// count of what went to the trash; a quiet pass reports nothing.
TEST_P(SyncScenarios, APassReportsItsConflictCopiesAndWhatWentToTheTrash) {
  std::vector<PassReport> reports;
  b->shared->set_pass_listener([&](const PassReport& report) { reports.push_back(report); });
  a->write("r.txt", "base");
  a->write("gone.txt", "g");
  a->write("old/inner.txt", "i");
  converge();
  EXPECT_TRUE(reports.empty());

  a->write("r.txt", "from A");
  b->write("r.txt", "from B, longer");
  ASSERT_TRUE(synced(*a));
  ASSERT_TRUE(disk->delete_node(node_at(personal(), "gone.txt")));
  ASSERT_TRUE(disk->delete_node(node_at(personal(), "old")));
  ASSERT_TRUE(synced(*b));
  const std::string copy = conflict_copy_path("r.txt", conflict_stamp(b->clock.wall.load()));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (PassReport{{copy}, 2, 1, {}}));

  ASSERT_TRUE(synced(*b));
  EXPECT_EQ(reports.size(), 1u);
}

TEST_P(SyncScenarios, SameContentOnBothSidesIsNotTransferred) {
  a->write("s.txt", "old");
  converge();
  a->write("s.txt", "same new content");
  b->write("s.txt", "same new content");
  ASSERT_TRUE(synced(*a));
  disk->reset_counters();
  ASSERT_TRUE(synced(*b));

  EXPECT_EQ(downloads() + uploads(), 0);
  const devdisk::Id node = node_at(personal(), "s.txt");
  EXPECT_EQ(load_entries(b->state_db->tree()).value().at("s.txt").version_id,
            disk->node(node).value()->version_id);
  EXPECT_EQ(b->personal_state(), server_state());
}

TEST_P(SyncScenarios, ServerDeletionTrashesUnchangedFilesAndKeepsChangedOnes) {
  a->write("keep.txt", "k");
  a->write("gone.txt", "g");
  a->write("changed.txt", "c");
  a->write("old/inner.txt", "i");
  converge();
  const devdisk::Id changed = node_at(personal(), "changed.txt");
  b->write("changed.txt", "changed on b");
  ASSERT_TRUE(disk->delete_node(node_at(personal(), "gone.txt")));
  ASSERT_TRUE(disk->delete_node(changed));
  ASSERT_TRUE(disk->delete_node(node_at(personal(), "old")));

  ASSERT_TRUE(synced(*b));
  EXPECT_EQ(b->trash.paths, (std::vector<std::string>{(b->root / "gone.txt").string(),
                                                      (b->root / "old/inner.txt").string(),
                                                      (b->root / "old").string()}));
  EXPECT_EQ(b->personal_state(), (TreeState{{"changed.txt", "changed on b"}, {"keep.txt", "k"}}));
  EXPECT_FALSE(load_entries(b->state_db->tree()).value().contains("changed.txt"));
  EXPECT_FALSE(disk->find_path(personal(), "changed.txt").value());

  // A later pass offers the changed file as a new one.
  ASSERT_TRUE(synced(*b));
  EXPECT_NE(node_at(personal(), "changed.txt"), changed);
  EXPECT_EQ(server_state(), b->personal_state());
  ASSERT_TRUE(synced(*a));
  EXPECT_EQ(a->personal_state(), server_state());
}

TEST_P(SyncScenarios, RefusedTrashLeavesTheFilesWhereTheyAre) {
  a->write("gone.txt", "g");
  a->write("old/inner.txt", "i");
  converge();
  ASSERT_TRUE(disk->delete_node(node_at(personal(), "gone.txt")));
  ASSERT_TRUE(disk->delete_node(node_at(personal(), "old")));
  b->trash.refuse = true;

  ASSERT_TRUE(synced(*b));
  EXPECT_EQ(b->personal_state(),
            (TreeState{{"gone.txt", "g"}, {"old", kFolder}, {"old/inner.txt", "i"}}));
  EXPECT_TRUE(load_entries(b->state_db->tree()).value().empty());
  // With their entries gone they count as new here and go back to the server.
  ASSERT_TRUE(synced(*b));
  EXPECT_EQ(server_state(), b->personal_state());
}

TEST_P(SyncScenarios, LocalDeletionWaitsForTheUserAndRestoreBringsItBack) {
  a->write("docs/a.txt", "a");
  a->write("docs/sub/b.txt", "b");
  a->write("c.txt", "c");
  a->write("d.txt", "d");
  converge();
  const TreeState before = server_state();

  fs::remove_all(a->root / "docs");
  fs::remove(a->root / "c.txt");
  disk->reset_counters();
  ASSERT_TRUE(synced(*a));
  ASSERT_TRUE(synced(*a));

  EXPECT_EQ(server_state(), before);
  EXPECT_EQ(disk->request_count("DELETE /nodes/{}"), 0);
  EXPECT_EQ(compute_pending_list(*a->shared),
            (std::vector<PendingItem>{{"c.txt", "file"}, {"docs", "folder"}}));
  EXPECT_TRUE(load_entries(a->state_db->tree()).value().at("docs/sub/b.txt").missing);
  ASSERT_TRUE(synced(*b));
  EXPECT_EQ(b->personal_state(), before);

  for (const char* shown : {"docs", "c.txt"}) {
    const Routed routed = route(*a->shared, shown);
    ASSERT_TRUE(routed.database.tree().mark_entries(routed.relative, false, true));
  }
  ASSERT_TRUE(synced(*a));
  EXPECT_EQ(a->personal_state(), before);
  EXPECT_TRUE(compute_pending_list(*a->shared).empty());
  const auto entries = load_entries(a->state_db->tree()).value();
  for (const auto& [path, entry] : entries) {
    EXPECT_FALSE(entry.missing || entry.restore) << path;
  }
}

TEST_P(SyncScenarios, PausedFlagStopsThePassBeforeTheNextFile) {
  a->write("a.txt", "a");
  a->shared->paused.store(true);
  const auto stopped = a->sync();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), SyncError::Kind::Paused);
  EXPECT_TRUE(server_state().empty());

  a->shared->paused.store(false);
  ASSERT_TRUE(synced(*a));
  EXPECT_EQ(server_state(), (TreeState{{"a.txt", "a"}}));
}

// A server move onto a path whose entry still waits for the user (deleted here) must not wedge
// every later pass on the clashing entry.
TEST_P(SyncScenarios, ServerMoveOntoAPathDeletedHereDoesNotWedgeThePass) {
  a->write("x.txt", "x");
  a->write("y.txt", "y");
  converge();
  std::filesystem::remove(a->root / "x.txt");
  ASSERT_TRUE(synced(*a));
  ASSERT_TRUE(disk->delete_node(node_at(personal(), "x.txt")));
  ASSERT_TRUE(disk->rename_node(node_at(personal(), "y.txt"), "x.txt"));

  ASSERT_TRUE(synced(*a));
  ASSERT_TRUE(synced(*a));
  EXPECT_EQ(compute_pending_list(*a->shared), (std::vector<PendingItem>{{"x.txt", "file"}}));
  // Restoring brings the server's file back under that name.
  ASSERT_TRUE(a->state_db->tree().mark_entries("x.txt", false, true));
  ASSERT_TRUE(synced(*a));
  EXPECT_EQ(a->personal_state(), server_state());
  EXPECT_EQ(a->personal_state(), (TreeState{{"x.txt", "y"}}));
}

// A synced file replaced by a folder of the same name on this computer, while the server's file
// comes back down (restored, or edited on the other device): the server's file keeps the name
// and the folder moves aside as a conflict copy, so both reach both sides.
TEST_P(SyncScenarios, FolderWhereTheServersFileComesBackBecomesAConflictCopy) {
  a->write("restored.pdf", "kept");
  a->write("edited.pdf", "old");
  converge();
  for (const char* name : {"restored.pdf", "edited.pdf"}) {
    fs::remove(a->root / name);
    a->write(std::string(name) + "/inner.txt", std::string("inside ") + name);
  }
  b->write("edited.pdf", "new from B");
  ASSERT_TRUE(synced(*b));
  ASSERT_TRUE(synced(*a));
  ASSERT_TRUE(a->state_db->tree().mark_entries("restored.pdf", false, true));
  ASSERT_TRUE(synced(*a));
  converge();

  const std::string stamp = conflict_stamp(a->clock.wall.load());
  const TreeState expected = {
      {"edited.pdf", "new from B"},
      {"restored.pdf", "kept"},
      {conflict_copy_path("edited.pdf", stamp), "<folder>"},
      {conflict_copy_path("restored.pdf", stamp), "<folder>"},
      {conflict_copy_path("edited.pdf", stamp) + "/inner.txt", "inside edited.pdf"},
      {conflict_copy_path("restored.pdf", stamp) + "/inner.txt", "inside restored.pdf"}};
  EXPECT_EQ(server_state(), expected);
  EXPECT_EQ(a->personal_state(), expected);
  EXPECT_EQ(b->personal_state(), expected);
  EXPECT_TRUE(compute_pending_list(*a->shared).empty());
}

// A synced folder replaced here by a file of the same name while the server keeps the folder:
// once the folder's deletion here has been noted, the folder comes back and the file moves
// aside as a conflict copy, so both reach both sides instead of the folder failing every pass.
TEST_P(SyncScenarios, FileWhereTheServersFolderComesBackBecomesAConflictCopy) {
  fs::create_directories(a->root / "d");
  converge();
  fs::remove(a->root / "d");
  a->write("d", "a file now");
  for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(synced(*a));
  converge();

  const std::string stamp = conflict_stamp(a->clock.wall.load());
  const TreeState expected = {{"d", "<folder>"}, {conflict_copy_path("d", stamp), "a file now"}};
  EXPECT_EQ(server_state(), expected);
  EXPECT_EQ(a->personal_state(), expected);
  EXPECT_EQ(b->personal_state(), expected);
}

// A file renamed here whose node the server has meanwhile replaced by a folder of that name is
// no move: the node is gone, and asking the server to move it would fail on every pass.
TEST_P(SyncScenarios, RenameHereOfAFileTheServerTurnedIntoAFolderUploadsIt) {
  a->write("x.bin", "content");
  converge();
  ASSERT_TRUE(disk->delete_node(node_at(personal(), "x.bin")));
  ASSERT_TRUE(disk->make_folder(personal(), std::nullopt, "x.bin"));
  fs::rename(a->root / "x.bin", a->root / "y.bin");

  ASSERT_TRUE(synced(*a));
  ASSERT_TRUE(synced(*a));
  const TreeState expected = {{"x.bin", "<folder>"}, {"y.bin", "content"}};
  EXPECT_EQ(server_state(), expected);
  EXPECT_EQ(a->personal_state(), expected);
}

// A synced file moved here into a synced folder that the server has meanwhile replaced by a file
// of that name: the folder cannot be made there again, so it moves aside as a conflict copy with
// what was moved into it, and the server's file keeps the name. Before, every pass asked the
// server for the folder and stopped on its refusal.
TEST_P(SyncScenarios, MoveIntoAFolderTheServerTurnedIntoAFileMovesTheFolderAside) {
  a->write("docs/in.txt", "inside");
  a->write("moved.txt", "moved");
  converge();
  ASSERT_TRUE(disk->delete_node(node_at(personal(), "docs")));
  ASSERT_TRUE(disk->put_file(personal(), std::nullopt, "docs", "a file now"));
  fs::rename(a->root / "moved.txt", a->root / "docs" / "moved.txt");

  ASSERT_TRUE(synced(*a));
  ASSERT_TRUE(synced(*a));
  const std::string aside = conflict_copy_path("docs", conflict_stamp(a->clock.wall.load()));
  const TreeState server = server_state();
  const TreeState local = a->personal_state();
  EXPECT_EQ(server, local);
  EXPECT_EQ(server.at("docs"), "a file now");
  EXPECT_EQ(server.at(aside), "<folder>");
  EXPECT_EQ(server.at(aside + "/moved.txt"), "moved");
  EXPECT_FALSE(server.contains("moved.txt"));
}

}  // namespace
}  // namespace ostrel::engine::testing
