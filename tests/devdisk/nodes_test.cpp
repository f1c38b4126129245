// Folders, listings, renames and moves, downloads.
#include "devdisk/fixture.h"

namespace ostrel::devdisk::testing {
namespace {

// Each test talks to the server over HTTP as the signed-in account; folder creates or finds
// folders through the API.
class DevdiskNodesTest : public DiskTest {
 protected:
  void SetUp() override {
    DiskTest::SetUp();
    http = std::make_unique<Http>(disk->url(), alice_token);
  }
  // exist_ok makes a repeated name return the existing folder with 200 instead of 201. A null
  // parent_id means the top level.
  Id folder(const std::string& name, std::optional<Id> parent = std::nullopt) {
    auto reply =
        http->post("/api/v1/folders", {{"name", name},
                                       {"parent_id", parent ? nlohmann::json(*parent) : nullptr},
                                       {"exist_ok", true}});
    EXPECT_TRUE(reply.status == 201 || reply.status == 200) << reply.body;
    return reply.json["id"].get<Id>();
  }
  std::unique_ptr<Http> http;
};

TEST_F(DevdiskNodesTest, CreateFolderFindsAnExistingOneOnlyWithExistOk) {
  auto made = http->post("/api/v1/folders", {{"name", "Документы"}, {"parent_id", nullptr}});
  ASSERT_EQ(made.status, 201);
  Id id = made.json["id"].get<Id>();
  auto again = http->post("/api/v1/folders",
                          {{"name", "Документы"}, {"parent_id", nullptr}, {"exist_ok", true}});
  // With exist_ok the same name returns the same folder id and 200.
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json["id"], id);
  // With parent_id left out the folder also goes to the top level, so the name clashes and
  // exist_ok false gives 409.
  auto clash = http->post("/api/v1/folders", {{"name", "Документы"}, {"exist_ok", false}});
  EXPECT_EQ(clash.status, 409);
  EXPECT_TRUE(clash.json["detail"].is_string());

  ASSERT_TRUE(disk->put_file(Tree::personal(alice), std::nullopt, "file.txt", "x"));
  // exist_ok only finds folders; a file holding the name still gives 409 with its own detail.
  auto over_file = http->post("/api/v1/folders", {{"name", "file.txt"}, {"exist_ok", true}});
  EXPECT_EQ(over_file.status, 409);
  EXPECT_EQ(over_file.json["detail"], "Здесь уже есть файл «file.txt»");
}

TEST_F(DevdiskNodesTest, BadNamesAndParentsAreRefused) {
  // An empty name, a name with a slash and the two dot names are all refused with the same detail.
  for (const char* name : {"", "a/b", ".", ".."}) {
    auto reply = http->post("/api/v1/folders", {{"name", name}, {"exist_ok", true}});
    EXPECT_EQ(reply.status, 400) << name;
    EXPECT_EQ(reply.json["detail"], "Недопустимое имя") << name;
  }
  EXPECT_EQ(http->post("/api/v1/folders", {{"name", "x"}, {"parent_id", 999}}).status, 404);
  // A number for name or a string for parent_id fails with 400, unlike an unknown parent's 404.
  EXPECT_EQ(http->post("/api/v1/folders", {{"name", 5}}).status, 400);
  EXPECT_EQ(http->post("/api/v1/folders", {{"name", "x"}, {"parent_id", "1"}}).status, 400);

  // Another account's folder is invisible, not forbidden.
  Id bob = make_account("bob@example.com");
  Id bobs = disk->make_folder(Tree::personal(bob), std::nullopt, "Боб").value();
  auto foreign = http->post("/api/v1/folders", {{"name", "x"}, {"parent_id", bobs}});
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(http->get("/api/v1/folders/" + std::to_string(bobs)).status, 404);
}

TEST_F(DevdiskNodesTest, ListingGivesPathAndItemsFoldersFirst) {
  Id top = folder("Работа");
  Id inner = folder("Отчёты", top);
  ASSERT_TRUE(disk->put_file(Tree::personal(alice), inner, "a.txt", "hello"));
  // Made after the file yet listed first, since folders precede files.
  folder("Архив", inner);

  auto listing = http->get("/api/v1/folders/" + std::to_string(inner));
  ASSERT_EQ(listing.status, 200) << listing.body;
  // path runs from the top level down to the listed folder itself, hence two entries.
  ASSERT_EQ(listing.json["path"].size(), 2u);
  EXPECT_EQ(listing.json["path"][0]["id"], top);
  EXPECT_EQ(listing.json["path"][1]["name"], "Отчёты");
  const auto& items = listing.json["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["kind"], "folder");
  EXPECT_EQ(items[0]["name"], "Архив");
  EXPECT_EQ(items[1]["kind"], "file");
  EXPECT_EQ(items[1]["size"], 5);
  // The server stamps updates from the fixture's fixed clock, so the exact time can be compared.
  EXPECT_EQ(items[1]["updated_at"], "2027-01-15T08:00:00Z");
}

TEST_F(DevdiskNodesTest, RenameAndMoveFollowTheTreeRules) {
  Id a = folder("A");
  Id b = folder("B");
  Id inner = folder("inner", a);
  std::string path = "/api/v1/nodes/" + std::to_string(inner);

  // A patch with only a name renames in place and keeps the parent.
  auto renamed = http->patch(path, {{"name", "Внутри"}});
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(disk->node(inner).value()->name, "Внутри");
  EXPECT_EQ(disk->node(inner).value()->parent_id, a);

  // Moving needs move true plus parent_id; a null parent_id moves the node to the top level.
  EXPECT_EQ(http->patch(path, {{"name", "Внутри"}, {"move", true}, {"parent_id", b}}).status, 200);
  EXPECT_EQ(disk->node(inner).value()->parent_id, b);
  EXPECT_EQ(http->patch(path, {{"name", "top"}, {"move", true}, {"parent_id", nullptr}}).status,
            200);
  EXPECT_FALSE(disk->node(inner).value()->parent_id);

  // A name taken by a sibling, a folder into its own subtree, a file as parent.
  EXPECT_EQ(http->patch(path, {{"name", "A"}}).status, 409);
  // inner now sits at the top level beside A, so renaming it to A clashed. Moving A into itself is
  // refused with 409 too.
  EXPECT_EQ(http->patch("/api/v1/nodes/" + std::to_string(a),
                        {{"name", "A"}, {"move", true}, {"parent_id", a}})
                .status,
            409);
  Id file = disk->put_file(Tree::personal(alice), std::nullopt, "f", "x").value().node_id;
  // A file cannot be a parent, which gives 400 rather than 409.
  EXPECT_EQ(http->patch(path, {{"name", "x"}, {"move", true}, {"parent_id", file}}).status, 400);
  EXPECT_EQ(http->patch("/api/v1/nodes/424242", {{"name", "x"}}).status, 404);
}

TEST_F(DevdiskNodesTest, DownloadGivesCurrentOrChosenVersion) {
  auto first = disk->put_file(Tree::personal(alice), std::nullopt, "doc.txt", "one").value();
  auto second = disk->put_file(Tree::personal(alice), std::nullopt, "doc.txt", "two!").value();
  // Putting the same name in the same place makes a new version of the same node.
  ASSERT_EQ(first.node_id, second.node_id);
  std::string path = "/api/v1/nodes/" + std::to_string(first.node_id) + "/download";

  auto current = http->get(path);
  EXPECT_EQ(current.status, 200);
  EXPECT_EQ(current.body, "two!");
  // version picks an older version by its id.
  EXPECT_EQ(http->get(path + "?version=" + std::to_string(first.version_id)).body, "one");
  // An unknown version gives 404; a non-numeric one, or downloading a folder, gives 400.
  EXPECT_EQ(http->get(path + "?version=999").status, 404);
  EXPECT_EQ(http->get(path + "?version=abc").status, 400);
  Id dir = folder("dir");
  EXPECT_EQ(http->get("/api/v1/nodes/" + std::to_string(dir) + "/download").status, 400);
  ASSERT_TRUE(disk->delete_node(first.node_id));
  // A deleted node can no longer be downloaded.
  EXPECT_EQ(http->get(path).status, 404);
}

}  // namespace
}  // namespace ostrel::devdisk::testing
