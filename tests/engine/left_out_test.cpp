// Folders left out of sync on one computer: by node id, their synced files to the trash, what
// changed here kept and never uploaded, nothing on the disk touched, and taken in again cleanly.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/conflict_name.h"
#include "engine/folder_selection.h"
#include "engine/left_out.h"
#include "engine/new_folders.h"
#include "engine/pending.h"
#include "two_devices.h"

namespace ostrel::engine::testing {
namespace {

namespace fs = std::filesystem;

using LeftOutFolders = TwoDevices;

// Makes each trashed path relative to the device root and sorts the list, so expectations can be
// written as a fixed ordered list whatever order the engine trashed things in. For example,
// root/docs/sub becomes "docs/sub".
std::vector<std::string> trashed_below(const Device& device) {
  std::vector<std::string> paths;
  for (const std::string& path : device.trash.paths) {
    paths.push_back(fs::relative(path, device.root).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Loads every entry of the state database's tree and reports true as soon as one path is the
// folder itself or lies below it. The load result is taken with value(), so the helper assumes the
// load succeeds.
bool has_entry_below(Device& device, const std::string& folder) {
  const auto entries = load_entries(device.state_db->tree()).value();
  for (const auto& [path, entry] : entries) {
    if (is_at_or_below(path, folder)) return true;
  }
  return false;
}

TEST_F(LeftOutFolders, SyncedFilesGoToTheTrashChangedOnesStayAndTheDiskIsUntouched) {
  a->write("docs/a.txt", "a");
  a->write("docs/sub/b.txt", "b");
  a->write("docs/edited.txt", "before");
  a->write("docs/gone.txt", "deleted here");
  a->write("keep.txt", "k");
  // Syncs everything first so that every file under docs has an entry. Having an entry is what
  // separates the trashed files (synced and unchanged) from the kept ones (edited or never
  // synced).
  converge();
  // Waits in the pending list until the folder is left out.
  fs::remove(a->root / "docs/gone.txt");
  // This pass records the local deletion of docs/gone.txt as the single pending item. Leaving the
  // folder out must drop it rather than send it.
  ASSERT_TRUE(synced(*a));
  ASSERT_EQ(compute_pending_list(*a->shared).size(), 1u);

  // Both changes come after the last sync: edited.txt now differs from its entry and new.txt has
  // none. These are the two files that must stay on the disk and be listed as left here.
  a->write("docs/edited.txt", "after");
  a->write("docs/new.txt", "new here");
  // Snapshot of the disk before the folder is left out. The later comparison proves that neither
  // the pending deletion nor the local changes ever reached it.
  const TreeState disk_before = server_state();
  ASSERT_TRUE(exclude_folders(*a->shared, {"docs"}));
  // Counters are reset after exclude_folders returns, so only requests made by the following
  // passes are counted.
  disk->reset_counters();
  // Two passes, so the second one shows the left-out state is stable and does not start uploading
  // the kept files.
  ASSERT_TRUE(synced(*a));
  ASSERT_TRUE(synced(*a));

  EXPECT_EQ(server_state(), disk_before);
  // No transfer of any kind: edited.txt, new.txt and the deletion of gone.txt all stay local.
  EXPECT_EQ(uploads() + node_moves() + downloads(), 0);
  EXPECT_EQ(disk->request_count("POST /folders"), 0);
  // Only synced, unchanged items go to the trash, and the folder sub is listed as well as the file
  // inside it. edited.txt is not there because it changed after the sync.
  EXPECT_EQ(trashed_below(*a),
            (std::vector<std::string>{"docs/a.txt", "docs/sub", "docs/sub/b.txt"}));
  // The docs folder stays on the disk to hold the kept files, and keep.txt outside the folder is
  // untouched.
  const TreeState expected_here = {{"docs", kFolder},
                                   {"docs/edited.txt", "after"},
                                   {"docs/new.txt", "new here"},
                                   {"keep.txt", "k"}};
  EXPECT_EQ(a->personal_state(), expected_here);
  // No tree entries remain at or below docs, so the folder is no longer tracked on this computer.
  EXPECT_FALSE(has_entry_below(*a, "docs"));
  EXPECT_TRUE(compute_pending_list(*a->shared).empty());
  EXPECT_FALSE(a->shared->paused.load());
  // Each kept file is paired with the left-out folder it belongs to, here docs for both.
  EXPECT_EQ(a->shared->left_here(),
            (std::vector<LeftOutFile>{{"docs/edited.txt", "docs"}, {"docs/new.txt", "docs"}}));
  // The first item of the latest activity records the exclusion, under the folder's path.
  const auto activity = a->state_db->activity().latest().value();
  ASSERT_FALSE(activity.empty());
  EXPECT_EQ(activity.front().path, "docs");
  EXPECT_EQ(activity.front().kind, store::ActivityKind::excluded);

  // The other computer keeps syncing the folder.
  ASSERT_TRUE(synced(*b));
  // The other computer's tree equals the snapshot: it still has gone.txt and the old edited.txt,
  // because nothing changed on this computer was uploaded.
  EXPECT_EQ(b->personal_state(), disk_before);
}

TEST_F(LeftOutFolders, TheFolderStaysOutWhereverItMovesAndNodesMovedInOrOutFollowIt) {
  a->write("docs/a.txt", "a");
  a->write("x.txt", "x");
  converge();
  // The node ids are taken before anything moves, because the choice follows the folder's node and
  // not its path.
  const devdisk::Id docs = node_at(personal(), "docs");
  const devdisk::Id x_txt = node_at(personal(), "x.txt");
  ASSERT_TRUE(exclude_folders(*a->shared, {"docs"}));
  // Written after the folder is left out, so it is never synced and becomes a leftover.
  a->write("docs/mine.txt", "only here");
  ASSERT_TRUE(synced(*a));

  // Renamed and filled on the disk: nothing comes down, the leftovers stay unsynced.
  ASSERT_TRUE(disk->rename_node(docs, "papers"));
  ASSERT_TRUE(disk->put_file(personal(), docs, "c.txt", "c"));
  disk->reset_counters();
  ASSERT_TRUE(synced(*a));
  // Neither the new disk file c.txt comes down nor the leftover mine.txt goes up.
  EXPECT_EQ(downloads() + uploads(), 0);
  EXPECT_FALSE(fs::exists(a->root / "papers"));
  // The leftover keeps its local path, but the folder it is filed under is now the folder's disk
  // path, papers.
  EXPECT_EQ(a->shared->left_here(), (std::vector<LeftOutFile>{{"docs/mine.txt", "papers"}}));
  const Json listed = folder_choices(*a->shared).value();
  // Each choice lists the disk path together with the local path where the folder was left.
  EXPECT_EQ(listed["folders"].dump(), R"([{"path":"papers","local_path":"docs"}])");

  // A synced file moved into it goes out (to the trash, as synced); one moved out comes in.
  ASSERT_TRUE(disk->move_node(x_txt, docs, "x.txt"));
  const devdisk::Id c_txt = node_at(personal(), "papers/c.txt");
  // A parent of nullopt moves c.txt to the top of the tree, outside the left-out folder, so it now
  // comes down like any other file.
  ASSERT_TRUE(disk->move_node(c_txt, std::nullopt, "c.txt"));
  ASSERT_TRUE(synced(*a));
  EXPECT_FALSE(fs::exists(a->root / "x.txt"));
  // The trash now holds docs/a.txt from the exclusion and x.txt from the move.
  EXPECT_EQ(trashed_below(*a), (std::vector<std::string>{"docs/a.txt", "x.txt"}));
  const TreeState expected_here = {
      {"c.txt", "c"}, {"docs", kFolder}, {"docs/mine.txt", "only here"}};
  EXPECT_EQ(a->personal_state(), expected_here);

  // Taken in again: the folder comes down where the disk has it; the leftovers are new files.
  ASSERT_TRUE(include_folders(*a->shared, {"papers"}));
  converge();
  // papers comes down with a.txt and x.txt, while docs and mine.txt are uploaded as a new folder
  // and file. Both sides end up with both trees.
  const TreeState expected = {
      {"c.txt", "c"},      {"docs", kFolder},     {"docs/mine.txt", "only here"},
      {"papers", kFolder}, {"papers/a.txt", "a"}, {"papers/x.txt", "x"}};
  EXPECT_EQ(server_state(), expected);
  EXPECT_EQ(a->personal_state(), expected);
  // Taking the folder in empties the leftover list.
  EXPECT_TRUE(a->shared->left_here().empty());
}

TEST_F(LeftOutFolders, TakingInAgainMakesAConflictCopyOfAFileChangedOnBothSides) {
  a->write("docs/r.txt", "base");
  converge();
  ASSERT_TRUE(exclude_folders(*a->shared, {"docs"}));
  // The edit comes after the exclusion, so it is never uploaded and the entry for r.txt is already
  // gone.
  a->write("docs/r.txt", "edited here");
  ASSERT_TRUE(synced(*a));
  // The other computer changes the same file and uploads it. The following pass here brings
  // nothing down, because the folder is still left out.
  b->write("docs/r.txt", "edited there");
  ASSERT_TRUE(synced(*b));
  ASSERT_TRUE(synced(*a));
  EXPECT_EQ(a->personal_state().at("docs/r.txt"), "edited here");

  // On taking the folder in, the disk holds "edited there" while the local file holds "edited
  // here" and has no entry to compare against.
  ASSERT_TRUE(include_folders(*a->shared, {"docs"}));
  ASSERT_TRUE(synced(*a));
  ASSERT_TRUE(synced(*a));
  // The copy's name is built from the device's wall clock with the same conflict_stamp and
  // conflict_copy_path the engine uses, so the test can predict it.
  const std::string copy = conflict_copy_path("docs/r.txt", conflict_stamp(a->clock.wall.load()));
  // The disk version keeps the original name, the local edit goes under the conflict copy's name,
  // and both sides hold both files.
  const TreeState expected = {
      {"docs", kFolder}, {"docs/r.txt", "edited there"}, {copy, "edited here"}};
  EXPECT_EQ(a->personal_state(), expected);
  EXPECT_EQ(server_state(), expected);
}

TEST_F(LeftOutFolders, ManyFilesLeaveWithoutTheGuardAndAHalfAppliedChoiceIsFinished) {
  // Sixty files f00.txt to f59.txt, each holding its own number as text ("0" to "59").
  for (int i = 0; i < 60; ++i) a->write(fmt::format("big/f{:02}.txt", i), std::to_string(i));
  converge();
  ASSERT_TRUE(exclude_folders(*a->shared, {"big"}));
  // As if killed half-way: one file already in the trash with its entry still there, another
  // with its entry already gone.
  fs::rename(a->root / "big/f00.txt", a->root.parent_path() / "f00-trashed.txt");
  // f01.txt keeps its file but loses its entry, so it no longer counts as synced.
  ASSERT_TRUE(a->state_db->tree().delete_entry("big/f01.txt"));
  // One pass must finish the half-done exclusion without pausing or leaving anything pending.
  ASSERT_TRUE(synced(*a));

  EXPECT_FALSE(a->shared->paused.load());
  EXPECT_TRUE(compute_pending_list(*a->shared).empty());
  EXPECT_FALSE(has_entry_below(*a, "big"));
  EXPECT_EQ(a->trash.paths.size(), 58u);  // f02..f59; f01 had no entry left, so it stays
  // With no entry, f01.txt is treated like a file changed here and stays, inside the kept folder.
  EXPECT_EQ(a->personal_state(), (TreeState{{"big", kFolder}, {"big/f01.txt", "1"}}));
  // The disk still has all 61 items: the big folder and its 60 files.
  EXPECT_EQ(server_state().size(), 61u);
}

TEST_F(LeftOutFolders, ChoicesNameFoldersOnlyAndTellWhatIsWrong) {
  a->write("docs/sub/a.txt", "a");
  a->write("top.txt", "t");
  converge();
  // Each refused path is sent in one call together with the valid docs. The cases are the sync
  // root itself (the empty path), a path the disk lacks, a file, and the top folder of the company
  // area.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "Папку синхронизации целиком исключить нельзя"},
      {"nowhere", "На диске нет папки nowhere"},
      {"top.txt", "top.txt — это файл: исключить из синхронизации можно только папку"},
      {"Файлы компании", "Папку «Файлы компании» целиком исключить нельзя: выберите папки в ней"},
  };
  for (const auto& [path, text] : refused) {
    const auto done = exclude_folders(*a->shared, {"docs", path});
    ASSERT_FALSE(done) << path;
    // The error names only the bad path, with a text specific to each kind of refusal.
    EXPECT_EQ(done.error().text, text);
  }
  // After all the refusals no choice row is stored, not even for docs, so a call with one bad path
  // saves nothing.
  EXPECT_TRUE(a->state_db->folder_choices().load().value().empty());

  ASSERT_TRUE(exclude_folders(*a->shared, {"docs"}));
  // A folder inside a left-out folder cannot be taken in on its own. The error names the outer
  // folder.
  const auto inner = include_folders(*a->shared, {"docs/sub"});
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().text,
            "Папка docs/sub лежит в исключённой папке docs: сначала включите её");
  // Only folders are listed, so top.txt is absent. docs shows as excluded and has_children is true
  // because it holds sub.
  const Json top = folder_children(*a->shared, "").value();
  EXPECT_EQ(
      top.dump(),
      R"([{"name":"docs","path":"docs","excluded":true,"waiting":false,"has_children":true}])");
  // Children of a left-out folder can still be listed. sub is not excluded itself, since the
  // choice is on docs only, and has_children is false because sub holds only a file.
  const Json below = folder_children(*a->shared, "docs").value();
  EXPECT_EQ(
      below.dump(),
      R"([{"name":"sub","path":"docs/sub","excluded":false,"waiting":false,"has_children":false}])");
}

TEST_F(LeftOutFolders, ANewLargeFolderWaitsForTheUserAfterTheFirstSync) {
  constexpr std::int64_t kMegabyte = 1024 * 1024;
  for (Device* device : {a.get(), b.get()}) {
    // Both devices get the same new-folder rule before anything syncs.
    ASSERT_TRUE(write_new_folder_rule(*device->state_db, true, 1, false));
  }
  // There before the first sync: a new computer takes everything.
  const devdisk::Id early = disk->make_folder(personal(), std::nullopt, "early").value();
  ASSERT_TRUE(disk->put_file(personal(), early, "e.bin", std::string(2 * kMegabyte, 'e')));
  a->write("docs/a.txt", "a");
  converge();
  EXPECT_EQ(b->personal_state().count("early/e.bin"), 1u);

  std::vector<PassReport> reports;
  // Collects every pass report, to count how often the new folder is announced.
  a->shared->set_pass_listener([&](const PassReport& report) { reports.push_back(report); });
  const devdisk::Id big = disk->make_folder(personal(), std::nullopt, "big").value();
  const devdisk::Id inner = disk->make_folder(personal(), big, "inner").value();
  // The size sits only in a nested folder: 1 MB plus one byte. The waiting size is therefore
  // counted over the whole subtree.
  ASSERT_TRUE(disk->put_file(personal(), inner, "b.bin", std::string(kMegabyte + 1, 'b')));
  const devdisk::Id small = disk->make_folder(personal(), std::nullopt, "small").value();
  // A one-byte folder is downloaded at once, with no waiting.
  ASSERT_TRUE(disk->put_file(personal(), small, "s.txt", "s"));
  disk->reset_counters();
  ASSERT_TRUE(synced(*a));
  ASSERT_TRUE(synced(*a));

  EXPECT_EQ(downloads(), 1);  // small/s.txt
  EXPECT_EQ(uploads(), 0);
  EXPECT_FALSE(fs::exists(a->root / "big"));
  // Each waiting item holds the path, the name and the subtree size in bytes.
  EXPECT_EQ(a->shared->waiting_folders(),
            (std::vector<WaitingFolderItem>{{"big", "big", kMegabyte + 1}}));
  // A waiting folder is not counted as pending work.
  EXPECT_TRUE(compute_pending_list(*a->shared).empty());
  // Told once: the second pass has nothing to report.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].new_folders, (std::vector<NewFolder>{{"big", kMegabyte + 1}}));
  // 1048577 is 1024 × 1024 + 1, the size of b.bin.
  EXPECT_EQ(folder_choices(*a->shared).value()["waiting"].dump(),
            R"([{"path":"big","name":"big","size":1048577}])");

  // "Загрузить": it comes down and is never asked about again.
  ASSERT_TRUE(include_folders(*a->shared, {"big"}));
  ASSERT_TRUE(synced(*a));
  // The nested file arrives and the folder leaves the waiting list.
  EXPECT_EQ(a->personal_state().count("big/inner/b.bin"), 1u);
  EXPECT_TRUE(a->shared->waiting_folders().empty());

  // "Не загружать": it is left out.
  const devdisk::Id other = disk->make_folder(personal(), std::nullopt, "other").value();
  // A 2 MB folder that appears after the first sync, so it waits as big did.
  ASSERT_TRUE(disk->put_file(personal(), other, "o.bin", std::string(2 * kMegabyte, 'o')));
  ASSERT_TRUE(synced(*a));
  ASSERT_EQ(a->shared->waiting_folders().size(), 1u);
  // Leaving a waiting folder out moves it from the waiting list to the choices. Its local path
  // equals its disk path because it was never here.
  ASSERT_TRUE(exclude_folders(*a->shared, {"other"}));
  ASSERT_TRUE(synced(*a));
  EXPECT_TRUE(a->shared->waiting_folders().empty());
  EXPECT_FALSE(fs::exists(a->root / "other"));
  EXPECT_EQ(folder_choices(*a->shared).value()["folders"].dump(),
            R"([{"path":"other","local_path":"other"}])");
}

// The company's folders are chosen in company.db, under the paths the user sees.
TEST_F(LeftOutFolders, ACompanyFolderIsLeftOutInTheCompanyTreeAlone) {
  // Creates a company on the disk, and the next line makes the test's account a member so the
  // company tree syncs to this computer.
  const devdisk::Id company = disk->create_company("ООО Ромашка", true).value();
  ASSERT_TRUE(disk->add_company_member(company, account));
  const devdisk::Tree tree = devdisk::Tree::company(company);
  // The company tree holds План with one file and an empty Общее.
  const devdisk::Id plan = disk->make_folder(tree, std::nullopt, "План").value();
  ASSERT_TRUE(disk->put_file(tree, plan, "plan.txt", "plan"));
  ASSERT_TRUE(disk->make_folder(tree, std::nullopt, "Общее"));
  // A personal folder with the same name, to show that the choice touches only the company tree.
  a->write("План/mine.txt", "a personal folder of the same name");
  converge();
  ASSERT_TRUE(fs::exists(a->company_root / "План/plan.txt"));

  // The path is the one the user sees, under the company area's name. The choice lands in
  // company.db and not in the personal state database.
  ASSERT_TRUE(exclude_folders(*a->shared, {"Файлы компании/План"}));
  EXPECT_EQ(a->company_db->folder_choices().load().value().size(), 1u);
  EXPECT_TRUE(a->state_db->folder_choices().load().value().empty());
  ASSERT_TRUE(synced(*a));
  // The company folder leaves this computer, while the personal folder of the same name stays.
  EXPECT_FALSE(fs::exists(a->company_root / "План"));
  EXPECT_EQ(a->personal_state().at("План/mine.txt"), "a personal folder of the same name");
  // The folder is still on the disk.
  EXPECT_EQ(remote_tree(*disk, tree).count("План/plan.txt"), 1u);
  EXPECT_EQ(folder_choices(*a->shared).value()["folders"].dump(),
            R"([{"path":"Файлы компании/План","local_path":"Файлы компании/План"}])");

  ASSERT_TRUE(include_folders(*a->shared, {"Файлы компании/План"}));
  ASSERT_TRUE(synced(*a));
  // After taking it in again, the local company tree matches the remote one in full.
  EXPECT_EQ(a->company_state(), remote_tree(*disk, tree));
}

TEST(LeaveOut, TakesOutTheSubtreesOfChosenNodesAndHidesTheirPlaces) {
  const auto folder = [](std::int64_t id) {
    return RemoteRecord{.id = id, .kind = NodeKind::folder};
  };
  const auto file = [](std::int64_t id) { return RemoteRecord{.id = id, .kind = NodeKind::file}; };
  // "a b" starts with the characters "a", so it checks that a left-out path covers only what lies
  // below it as a path, not every path that starts the same way.
  RemotePathMap map{{"a", folder(1)},   {"a b", folder(2)}, {"a b/x", file(3)},   {"a/x", file(4)},
                    {"a/y", folder(5)}, {"a/y/z", file(6)}, {"moved", folder(7)}, {"w", folder(8)}};
  // Node 1 is left out where it stands. Node 7 was left out at "old" but now lies at "moved". Node
  // 8 is taken in. Node 99 is no longer on the disk.
  const std::vector<store::FolderChoiceRow> choices = {
      {.node_id = 1, .choice = store::FolderChoice::excluded, .local_path = "a", .size = 0},
      {.node_id = 7, .choice = store::FolderChoice::excluded, .local_path = "old", .size = 0},
      {.node_id = 8, .choice = store::FolderChoice::included, .local_path = "", .size = 0},
      // Its place holds another synced folder now: that one's.
      {.node_id = 99, .choice = store::FolderChoice::excluded, .local_path = "w", .size = 0},
  };
  // leave_out removes the left-out subtrees from the map passed to it, so the map is read
  // afterwards to see what remains.
  const LeftOut out = leave_out(map, choices);
  std::vector<std::string> left;
  for (const auto& [path, record] : map) left.emplace_back(path);
  // "w" stays because its node, 8, is taken in. Node 99's old place at the same path does not take
  // it out.
  EXPECT_EQ(left, (std::vector<std::string>{"a b", "a b/x", "w"}));
  // The hidden roots are the current path of each left-out node and its recorded local path when
  // that differs, so node 7 adds both "moved" and "old". "w" is not hidden.
  EXPECT_EQ(out.hidden_roots, (std::vector<std::string>{"a", "moved", "old"}));
  // Node 1 and everything below it (4, 5, 6), plus node 7. Node 99 is not in the map, so it adds
  // nothing.
  EXPECT_EQ(out.removed_ids, (std::unordered_set<std::int64_t>{1, 4, 5, 6, 7}));
  ASSERT_NE(hidden_root_of(out, "a/y/z"), nullptr);
  // A nested path maps to the topmost hidden root covering it.
  EXPECT_EQ(*hidden_root_of(out, "a/y/z"), "a");
  EXPECT_EQ(hidden_root_of(out, "a b/x"), nullptr);
  // "olden" shares its first characters with "old" but is not below it.
  EXPECT_EQ(hidden_root_of(out, "olden"), nullptr);
}

}  // namespace
}  // namespace ostrel::engine::testing
