// The company tree inside the sync folder: editable with read-only folders, and read-only.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "two_devices.h"

namespace ostrel::engine::testing {
namespace {

// Extends the two-device setup with a company that has the test account as a member. It creates
// two top-level company folders on the server before any device syncs: "Общее", which is read-only
// and holds rules.txt, and "План", which is editable and holds plan.txt.
class CompanySyncFixture : public TwoDevices {
 protected:
  void SetUp() override {
    TwoDevices::SetUp();
    company = disk->create_company("ООО Ромашка", true).value();
    ASSERT_TRUE(disk->add_company_member(company, account));
    shared_folder = disk->make_folder(tree(), std::nullopt, "Общее").value();
    ASSERT_TRUE(disk->set_folder_readonly(shared_folder, true));
    plan_folder = disk->make_folder(tree(), std::nullopt, "План").value();
    ASSERT_TRUE(disk->put_file(tree(), shared_folder, "rules.txt", "rules"));
    ASSERT_TRUE(disk->put_file(tree(), plan_folder, "plan.txt", "plan"));
  }
  // Every server call and comparison in these tests goes through this company tree.
  // company_server_state reads the server's side of it, in the same TreeState form that the
  // devices report.
  devdisk::Tree tree() const { return devdisk::Tree::company(company); }
  TreeState company_server_state() { return remote_tree(*disk, tree()); }
  // Paths are given relative to the company root. The device sees them under the "Файлы компании"
  // folder inside its sync folder, so the prefix is added here.
  void write(Device& device, const std::string& path, const std::string& content) {
    device.write("Файлы компании/" + path, content);
  }

  // These ids are zero until SetUp fills them in from the server.
  devdisk::Id company = 0;
  devdisk::Id shared_folder = 0;
  devdisk::Id plan_folder = 0;
};

using CompanySync = InEachTransferMode<CompanySyncFixture>;
// Each test below runs once for every mode in kTransferModes. The instance is named by
// transfer_mode_name.
INSTANTIATE_TEST_SUITE_P(Transfers, CompanySync, kTransferModes, transfer_mode_name);

TEST_P(CompanySync, EditableTreeKeepsItsRootAndReadOnlyFolders) {
  ASSERT_TRUE(synced(*a));
  EXPECT_EQ(a->company_state(), company_server_state());
  EXPECT_EQ(a->company_state().at("Общее/rules.txt"), "rules");

  // Three writes the server must refuse: a file in the tree's root, a file in the read-only
  // folder, and a file below a new top-level folder that cannot be created. They stay only on the
  // computer.
  write(*a, "root.txt", "not allowed in the root");
  write(*a, "Общее/mine.txt", "not allowed in a read-only folder");
  write(*a, "Новая/inner.txt", "below a folder that cannot be created");
  write(*a, "План/new.txt", "new");
  write(*a, "План/sub/deep.txt", "deep");
  write(*a, "План/plan.txt", "plan, edited");
  ASSERT_TRUE(synced(*a));
  // A second pass runs over the refused items again. The expectations below must still hold after
  // it.
  ASSERT_TRUE(synced(*a));

  // The three refused paths are absent. The edit of plan.txt, the new file and the nested "sub"
  // folder with its file all reached the server.
  const TreeState expected = {
      {"Общее", kFolder},
      {"Общее/rules.txt", "rules"},
      {"План", kFolder},
      {"План/new.txt", "new"},
      {"План/plan.txt", "plan, edited"},
      {"План/sub", kFolder},
      {"План/sub/deep.txt", "deep"},
  };
  EXPECT_EQ(company_server_state(), expected);
  EXPECT_TRUE(server_state().empty());  // nothing of the company went into the personal tree

  // Device b syncs and receives exactly the company tree. Nothing lands in its personal tree.
  ASSERT_TRUE(synced(*b));
  EXPECT_EQ(b->company_state(), expected);
  EXPECT_TRUE(b->personal_state().empty());
}

// The company pass keeps its activity beside the personal one, under the company root's name.
TEST_P(CompanySync, ActivityNamesCompanyPathsUnderTheirRoot) {
  using store::ActivityDirection;
  using store::ActivityKind;
  ASSERT_TRUE(synced(*a));
  write(*a, "План/new.txt", "new");
  ASSERT_TRUE(synced(*a));

  // Each record is reduced to (path, kind, direction) and then sorted, so the order in which the
  // activity store returns records does not matter.
  std::vector<std::tuple<std::string, ActivityKind, ActivityDirection>> done;
  const std::vector<store::ActivityRecord> records = a->state_db->activity().latest().value();
  for (const store::ActivityRecord& record : records) {
    done.emplace_back(record.path, record.kind, record.direction);
  }
  std::sort(done.begin(), done.end());
  // Two downloads from the first pass and one upload from the second. Every path carries the
  // company root's folder name.
  EXPECT_EQ(done,
            (std::vector<std::tuple<std::string, ActivityKind, ActivityDirection>>{
                {"Файлы компании/Общее/rules.txt", ActivityKind::downloaded,
                 ActivityDirection::to_computer},
                {"Файлы компании/План/new.txt", ActivityKind::uploaded, ActivityDirection::to_disk},
                {"Файлы компании/План/plan.txt", ActivityKind::downloaded,
                 ActivityDirection::to_computer}}));
}

TEST_P(CompanySync, ReadOnlyTreeOnlyReceives) {
  ASSERT_TRUE(synced(*a));
  // A sync after the switch comes before the local edits, so the device already knows the tree is
  // read-only when they happen.
  ASSERT_TRUE(disk->set_company_editable(company, false));
  ASSERT_TRUE(synced(*a));

  // A local edit, a new file and a new empty folder. None of them may reach the server.
  write(*a, "План/plan.txt", "edited here");
  write(*a, "План/other.txt", "new here");
  std::filesystem::create_directories(a->company_root / "План" / "folder");
  // Server-side changes still flow down: a new file and a deletion.
  ASSERT_TRUE(disk->put_file(tree(), plan_folder, "server.txt", "from the server"));
  ASSERT_TRUE(disk->delete_node(disk->find_path(tree(), "Общее/rules.txt").value()->id));
  // The counters are reset so the upload and folder-creation counts below cover only the next
  // pass.
  disk->reset_counters();
  ASSERT_TRUE(synced(*a));

  EXPECT_EQ(uploads(), 0);
  EXPECT_EQ(disk->request_count("POST /folders"), 0);
  EXPECT_EQ(company_server_state(), (TreeState{{"Общее", kFolder},
                                               {"План", kFolder},
                                               {"План/plan.txt", "plan"},
                                               {"План/server.txt", "from the server"}}));
  // Local changes are left on disk. plan.txt keeps the local text rather than the server's "plan",
  // and other.txt stays.
  const TreeState local = a->company_state();
  EXPECT_EQ(local.at("План/server.txt"), "from the server");
  EXPECT_EQ(local.at("План/plan.txt"), "edited here");
  EXPECT_TRUE(local.contains("План/other.txt"));
  EXPECT_FALSE(local.contains("Общее/rules.txt"));
  // The file deleted on the server goes to the device's trash, recorded by its full local path.
  EXPECT_EQ(a->trash.paths,
            (std::vector<std::string>{(a->company_root / "Общее/rules.txt").string()}));
}

}  // namespace
}  // namespace ostrel::engine::testing

namespace ostrel::engine::testing {
namespace {

// A new scope makes the feed fetch the whole company tree again; the synced files stay as they
// are and nothing is transferred again.
TEST_P(CompanySync, ScopeChangeRefetchesWithoutTransfers) {
  ASSERT_TRUE(synced(*a));
  const TreeState before = a->company_state();
  // A new scope together with one new file. The refetch must bring exactly that file.
  ASSERT_TRUE(disk->set_company_scope(company, "company-renewed"));
  ASSERT_TRUE(disk->put_file(tree(), plan_folder, "after.txt", "after"));
  disk->reset_counters();
  ASSERT_TRUE(synced(*a));

  // Only after.txt is downloaded. The files already synced are matched, not transferred again.
  EXPECT_EQ(downloads(), 1);
  EXPECT_EQ(uploads(), 0);
  EXPECT_TRUE(a->trash.paths.empty());
  EXPECT_EQ(a->company_state(), company_server_state());
  // The local tree has exactly one more entry than before, after.txt.
  EXPECT_EQ(a->company_state().size(), before.size() + 1);
}

}  // namespace
}  // namespace ostrel::engine::testing
