// The personal changes feed: paging, latest state, deletions, what it leaves out.
#include <set>

#include "devdisk/fixture.h"

namespace ostrel::devdisk::testing {
namespace {

// Runs with the fixture's page size of 3, so a handful of nodes spans several pages.
class DevdiskFeedsTest : public DiskTest {
 protected:
  void SetUp() override {
    DiskTest::SetUp();
    http = std::make_unique<Http>(disk->url(), alice_token);
  }
  // Follows the feed from `since` to its end; returns the items and the last cursor.
  std::pair<std::vector<nlohmann::json>, std::int64_t> drain(std::int64_t since, int* pages) {
    std::vector<nlohmann::json> items;
    // Stops after 100 pages to bound a feed whose more flag never clears. The last page is counted
    // by hand because break skips the loop's increment.
    for (*pages = 0; *pages < 100; ++*pages) {
      auto page = changes(*http, since);
      EXPECT_EQ(page.status, 200) << page.body;
      // A failed page ends the walk uncounted, with since left at the cursor before it.
      if (page.status != 200) break;
      // No page may carry more than the page size.
      EXPECT_LE(page.json["items"].size(), 3u);
      for (const auto& item : page.json["items"]) items.push_back(item);
      since = page.json["cursor"].get<std::int64_t>();
      if (!page.json["more"].get<bool>()) {
        ++*pages;
        break;
      }
    }
    return {items, since};
  }
  std::unique_ptr<Http> http;
};

TEST_F(DevdiskFeedsTest, PagesCarryEveryChangeOnceInOrder) {
  Tree mine = Tree::personal(alice);
  std::vector<Id> made;
  for (int i = 0; i < 7; ++i) {
    made.push_back(disk->make_folder(mine, std::nullopt, "f" + std::to_string(i)).value());
  }
  int pages = 0;
  auto [items, cursor] = drain(0, &pages);
  // Seven folders at three per page give pages of 3, 3 and 1 items.
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(items.size(), 7u);
  // Items come in the order the folders were made.
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]["id"], made[i]);
  // A folder item carries nulls for version_id and sha256, and size 0.
  EXPECT_EQ(items[0], (nlohmann::json{{"id", made[0]},
                                      {"parent_id", nullptr},
                                      {"kind", "folder"},
                                      {"name", "f0"},
                                      {"version_id", nullptr},
                                      {"sha256", nullptr},
                                      {"size", 0},
                                      {"deleted", false}}));

  // Asking at the end cursor gives an empty page that keeps the same cursor, so polling there
  // returns nothing new.
  auto quiet = changes(*http, cursor);
  EXPECT_TRUE(quiet.json["items"].empty());
  EXPECT_EQ(quiet.json["more"], false);
  EXPECT_EQ(quiet.json["cursor"], cursor);

  // Only what changed after the cursor comes next, in its latest state.
  ASSERT_TRUE(disk->rename_node(made[2], "renamed"));
  // Two renames of one folder must surface as a single item with the later name.
  ASSERT_TRUE(disk->rename_node(made[2], "renamed again"));
  auto file = disk->put_file(mine, made[5], "a.txt", "abc").value();
  // Only the renamed folder and the new file come back. The unchanged parent made[5] is not
  // repeated.
  auto [later, end] = drain(cursor, &pages);
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0]["name"], "renamed again");
  EXPECT_EQ(later[1]["id"], file.node_id);
  EXPECT_EQ(later[1]["parent_id"], made[5]);
  EXPECT_EQ(later[1]["version_id"], file.version_id);
  EXPECT_EQ(later[1]["sha256"], sha256_hex("abc"));
  EXPECT_EQ(later[1]["size"], 3);
  EXPECT_GT(end, cursor);
}

TEST_F(DevdiskFeedsTest, DeletedFolderReportsItsDescendantsDeletedToo) {
  Tree mine = Tree::personal(alice);
  Id top = disk->make_folder(mine, std::nullopt, "top").value();
  Id sub = disk->make_folder(mine, top, "sub").value();
  Id file = disk->put_file(mine, sub, "x", "1").value().node_id;
  Id other = disk->make_folder(mine, std::nullopt, "other").value();
  int pages = 0;
  std::int64_t cursor = drain(0, &pages).second;

  // Deleting the top folder marks its whole subtree deleted in the feed, and the trash lists all
  // three nodes.
  ASSERT_TRUE(disk->delete_node(top));
  auto [items, end] = drain(cursor, &pages);
  std::set<Id> deleted;
  for (const auto& item : items) {
    EXPECT_EQ(item["deleted"], true);
    deleted.insert(item["id"].get<Id>());
  }
  EXPECT_EQ(deleted, (std::set<Id>{top, sub, file}));
  EXPECT_FALSE(deleted.count(other));
  EXPECT_EQ(disk->trash(mine).value().size(), 3u);
}

TEST_F(DevdiskFeedsTest, LeavesOutOtherAccountsAndTheSafe) {
  Id bob = make_account("bob@example.com");
  ASSERT_TRUE(disk->make_folder(Tree::personal(bob), std::nullopt, "bobs"));
  // Vault-tree content stays out of the personal feed, as does every node of the other account.
  ASSERT_TRUE(disk->enable_vault(alice, "фраза для сейфа"));
  Id root = disk->vault_root(alice).value().value();
  ASSERT_TRUE(disk->make_folder(Tree::vault(alice), root, "secret"));
  // The backup area is an ordinary top-level folder of the personal tree.
  auto backups = http->post(
      "/api/v1/folders",
      {{"name", "Резервные копии компьютеров"}, {"parent_id", nullptr}, {"exist_ok", true}});
  // The answer is 201 because the folder is new; exist_ok only matters when the name already
  // exists.
  ASSERT_EQ(backups.status, 201);

  int pages = 0;
  auto items = drain(0, &pages).first;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["name"], "Резервные копии компьютеров");
}

TEST_F(DevdiskFeedsTest, MalformedCursorIsRefused) {
  // A cursor that is not a number is refused, while a missing or negative one is accepted.
  EXPECT_EQ(http->get("/api/v1/sync/changes?since=abc").status, 400);
  EXPECT_EQ(http->get("/api/v1/sync/changes").status, 200);
  EXPECT_EQ(http->get("/api/v1/sync/changes?since=-5").status, 200);
}

}  // namespace
}  // namespace ostrel::devdisk::testing
