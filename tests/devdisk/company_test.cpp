// The company tree: its feed with scope and rights, and the write rules.
#include "devdisk/fixture.h"

namespace ostrel::devdisk::testing {
namespace {

// Each test gets an editable company with alice as a member. Its tree holds Общие with план.txt,
// and Бухгалтерия with 2024 inside.
class DevdiskCompanyTest : public DiskTest {
 protected:
  void SetUp() override {
    DiskTest::SetUp();
    http = std::make_unique<Http>(disk->url(), alice_token);
    company = disk->create_company("ООО Ромашка", true).value();
    ASSERT_TRUE(disk->add_company_member(company, alice));
    Tree tree = Tree::company(company);
    shared = disk->make_folder(tree, std::nullopt, "Общие").value();
    locked = disk->make_folder(tree, std::nullopt, "Бухгалтерия").value();
    locked_sub = disk->make_folder(tree, locked, "2024").value();
    shared_file = disk->put_file(tree, shared, "план.txt", "plan").value().node_id;
    // Marked only after locked_sub is made under it, because creation inside a read-only folder is
    // refused, as the write-rule cases show.
    ASSERT_TRUE(disk->set_folder_readonly(locked, true));
  }
  Reply company_changes(std::int64_t since) {
    return http->get("/api/v1/sync/company/changes?since=" + std::to_string(since));
  }
  // The start of an upload of a one-byte new.txt under parent, with if_absent set.
  nlohmann::json upload_start(Id parent) {
    return {{"name", "new.txt"}, {"size", 1}, {"parent_id", parent}, {"if_absent", true}};
  }
  std::unique_ptr<Http> http;
  Id company = 0;
  Id shared = 0;
  Id locked = 0;
  Id locked_sub = 0;
  Id shared_file = 0;
};

// The tree has four nodes, three folders and one file. The first page holds three of them with
// more set, and its cursor leads to the last node, the file, with more false.
TEST_F(DevdiskCompanyTest, FeedCarriesTheTreeAndTheRights) {
  auto page = company_changes(0);
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.json["company"], "ООО Ромашка");
  EXPECT_TRUE(page.json["scope"].is_string());
  EXPECT_EQ(page.json["editable"], true);
  EXPECT_EQ(page.json["readonly"], nlohmann::json({locked}));
  EXPECT_EQ(page.json["items"].size(), 3u);  // page size 3
  // The first item is a top-level folder, so its parent is null.
  EXPECT_EQ(page.json["items"][0]["parent_id"], nullptr);
  EXPECT_EQ(page.json["more"], true);
  auto rest = company_changes(page.json["cursor"].get<std::int64_t>());
  ASSERT_EQ(rest.json["items"].size(), 1u);
  EXPECT_EQ(rest.json["items"][0]["id"], shared_file);
  EXPECT_EQ(rest.json["more"], false);

  // Company nodes are not part of the personal feed.
  EXPECT_TRUE(changes(*http, 0).json["items"].empty());

  std::string scope = page.json["scope"];
  ASSERT_TRUE(disk->set_company_scope(company, "отдел продаж"));
  ASSERT_TRUE(disk->set_company_editable(company, false));
  // Even a page read from the last cursor carries the new scope and editable flag.
  auto changed = company_changes(rest.json["cursor"].get<std::int64_t>());
  EXPECT_EQ(changed.json["scope"], "отдел продаж");
  EXPECT_EQ(changed.json["editable"], false);
}

// bob belongs to no company, so his company feed is 404 with a detail text. Company folders give
// him 404 both for reading and for creating inside them.
TEST_F(DevdiskCompanyTest, NoCompanyMeans404AndOutsidersSeeNothing) {
  make_account("bob@example.com");
  Http bob(disk->url(), login("bob@example.com"));
  auto none = bob.get("/api/v1/sync/company/changes?since=0");
  EXPECT_EQ(none.status, 404);
  EXPECT_TRUE(none.json["detail"].is_string());
  EXPECT_EQ(bob.get("/api/v1/folders/" + std::to_string(shared)).status, 404);
  EXPECT_EQ(bob.post("/api/v1/folders", {{"name", "x"}, {"parent_id", shared}}).status, 404);
}

// Each case runs as alice in the editable company, and every 403 must come with a string detail.
// Top-level folders count as the root, so renaming one or moving a file to the root is refused.
TEST_F(DevdiskCompanyTest, WritesFollowRootReadOnlyAndEditableRules) {
  std::string shared_path = "/api/v1/nodes/" + std::to_string(shared_file);
  struct Case {
    const char* what;
    std::function<Reply()> call;
    int status;
  };
  // The cases run in order against one tree, and both move cases fail, so the file is still in
  // shared when it is renamed to p2.
  auto cases = std::vector<Case>{
      {"folder in writable folder",
       [&] {
         return http->post("/api/v1/folders", {{"name", "a"}, {"parent_id", shared}});
       },
       201},
      {"folder in read-only folder",
       [&] {
         return http->post("/api/v1/folders", {{"name", "a"}, {"parent_id", locked}});
       },
       403},
      {"folder below read-only folder",
       [&] {
         // The rule also holds for locked_sub, one level below the read-only folder.
         return http->post("/api/v1/folders", {{"name", "a"}, {"parent_id", locked_sub}});
       },
       403},
      {"upload into read-only folder",
       [&] { return http->post("/api/v1/uploads", upload_start(locked_sub)); }, 403},
      {"upload into writable folder",
       [&] { return http->post("/api/v1/uploads", upload_start(shared)); }, 200},
      {"rename a top-level folder (the root)",
       [&] {
         return http->patch("/api/v1/nodes/" + std::to_string(shared), {{"name", "x"}});
       },
       403},
      {"move a file into the root",
       [&] {
         return http->patch(shared_path, {{"name", "p"}, {"move", true}, {"parent_id", nullptr}});
       },
       403},
      {"move a file into read-only folder",
       [&] {
         return http->patch(shared_path, {{"name", "p"}, {"move", true}, {"parent_id", locked}});
       },
       403},
      {"delete inside read-only folder",
       [&] {
         // The delete is refused when the confirmation is asked for.
         return http->post("/api/v1/confirmations",
                           {{"kind", "delete"}, {"node_ids", {locked_sub}}});
       },
       403},
      {"rename inside writable folder",
       [&] {
         return http->patch(shared_path, {{"name", "p2"}});
       },
       200},
      // Existing folders are found even where nothing may be created.
      {"exist_ok on an existing read-only folder",
       [&] {
         return http->post("/api/v1/folders",
                           {{"name", "2024"}, {"parent_id", locked}, {"exist_ok", true}});
       },
       200},
  };
  for (const auto& c : cases) {
    auto reply = c.call();
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    if (reply.status == 403) {
      EXPECT_TRUE(reply.json["detail"].is_string()) << c.what;
    }
  }

  // With editable off, even the writable folder refuses new folders with the fixed read-only
  // message, and renames are refused too.
  ASSERT_TRUE(disk->set_company_editable(company, false));
  auto frozen = http->post("/api/v1/folders", {{"name", "b"}, {"parent_id", shared}});
  EXPECT_EQ(frozen.status, 403);
  EXPECT_EQ(frozen.json["detail"], "Файлы компании доступны только для чтения");
  EXPECT_EQ(http->patch(shared_path, {{"name", "p3"}}).status, 403);
}

// Only top-level folders take the read-only mark; a subfolder or a file is refused with 400.
// Clearing the mark empties the feed's list and allows creation in locked again.
TEST_F(DevdiskCompanyTest, ReadOnlyMarksOnlyTopLevelFolders) {
  EXPECT_EQ(disk->set_folder_readonly(locked_sub, true).error().status, 400);
  EXPECT_EQ(disk->set_folder_readonly(shared_file, true).error().status, 400);
  ASSERT_TRUE(disk->set_folder_readonly(locked, false));
  EXPECT_EQ(company_changes(0).json["readonly"], nlohmann::json::array());
  EXPECT_EQ(http->post("/api/v1/folders", {{"name", "a"}, {"parent_id", locked}}).status, 201);
}

}  // namespace
}  // namespace ostrel::devdisk::testing
