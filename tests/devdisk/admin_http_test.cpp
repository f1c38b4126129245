// The admin HTTP interface: token check and a round through its calls.
#include "devdisk/fixture.h"

namespace ostrel::devdisk::testing {
namespace {

// Adds to the DiskTest setup an Http client that carries the disk's admin token.
class DevdiskAdminHttpTest : public DiskTest {
 protected:
  void SetUp() override {
    DiskTest::SetUp();
    admin = std::make_unique<Http>(disk->url(), disk->admin_token());
  }
  std::unique_ptr<Http> admin;
};

TEST_F(DevdiskAdminHttpTest, NeedsTheAdminToken) {
  // An empty token, a wrong one and a user's token are all refused with 401 and a string detail;
  // only the admin token gets 200.
  for (const std::string& token : {std::string(), std::string("wrong"), alice_token}) {
    auto reply = Http(disk->url(), token).get("/admin/counters");
    EXPECT_EQ(reply.status, 401);
    EXPECT_TRUE(reply.json["detail"].is_string());
  }
  EXPECT_EQ(admin->get("/admin/counters").status, 200);
}

TEST_F(DevdiskAdminHttpTest, MirrorsTheAdminCalls) {
  // Creating an account returns 201 and its id, and a lookup by email gives the same id. A second
  // account with the same email is refused with 409.
  auto bob =
      admin->post("/admin/accounts",
                  {{"email", "bob@example.com"}, {"password", "password1"}, {"name", "Боб"}});
  ASSERT_EQ(bob.status, 201) << bob.body;
  std::string bob_id = std::to_string(bob.json["id"].get<Id>());
  EXPECT_EQ(admin->get("/admin/accounts?email=bob@example.com").json["id"], bob.json["id"]);
  EXPECT_EQ(admin
                ->post("/admin/accounts",
                       {{"email", "bob@example.com"}, {"password", "password1"}, {"name", "Боб"}})
                .status,
            409);

  // Once a TOTP secret is stored, the code from the admin endpoint matches the one the disk
  // computes for the same account.
  ASSERT_EQ(
      admin->put("/admin/accounts/" + bob_id + "/totp", R"({"secret": "JBSWY3DPEHPK3PXP"})").status,
      200);
  EXPECT_EQ(admin->get("/admin/accounts/" + bob_id + "/totp").json["code"],
            disk->current_totp(bob.json["id"].get<Id>()).value());

  // A company is created as editable, alice joins it and its scope becomes s2. A top folder is
  // then made and marked read-only, and a file is put into it.
  auto company = admin->post("/admin/companies", {{"name", "ООО Ромашка"}, {"editable", true}});
  std::string company_id = std::to_string(company.json["id"].get<Id>());
  EXPECT_EQ(
      admin->post("/admin/companies/" + company_id + "/members", {{"account_id", alice}}).status,
      200);
  EXPECT_EQ(admin->patch("/admin/companies/" + company_id, {{"scope", "s2"}}).status, 200);
  std::string tree = "/admin/trees/company/" + company_id;
  auto top = admin->post(tree + "/folders", {{"name", "Общие"}, {"parent_id", nullptr}});
  ASSERT_EQ(top.status, 201);
  std::string top_id = std::to_string(top.json["id"].get<Id>());
  EXPECT_EQ(admin->put("/admin/nodes/" + top_id + "/readonly", R"({"readonly": true})").status,
            200);
  // The file name travels as percent-encoded query text, and the reply gives the file's id as
  // node_id rather than id.
  auto file =
      admin->put(tree + "/files?parent_id=" + top_id + "&name=%D0%BF%D0%BB%D0%B0%D0%BD", "content");
  ASSERT_EQ(file.status, 200) << file.body;
  std::string file_id = std::to_string(file.json["node_id"].get<Id>());

  Http as_alice(disk->url(), alice_token);
  // alice's company feed reflects the admin changes: the new scope and the read-only folder's id.
  auto feed = as_alice.get("/api/v1/sync/company/changes?since=0");
  EXPECT_EQ(feed.json["scope"], "s2");
  EXPECT_EQ(feed.json["readonly"], nlohmann::json({top.json["id"]}));

  // The path lookup takes the folder and file names percent-encoded and returns the file's node
  // id.
  EXPECT_EQ(admin->get(tree + "/path?path=%D0%9E%D0%B1%D1%89%D0%B8%D0%B5/%D0%BF%D0%BB%D0%B0%D0%BD")
                .json["id"],
            file.json["node_id"]);
  EXPECT_EQ(admin->get("/admin/nodes/" + file_id + "/content").body, "content");
  // One upload gives one version. After the rename and delete, the trash holds one node and the
  // tree's children list holds one.
  EXPECT_EQ(admin->get("/admin/nodes/" + file_id + "/versions").json.size(), 1u);
  EXPECT_EQ(admin->patch("/admin/nodes/" + file_id, {{"name", "план2"}}).status, 200);
  EXPECT_EQ(admin->get("/admin/nodes/" + file_id).json["name"], "план2");
  EXPECT_EQ(admin->del("/admin/nodes/" + file_id).status, 200);
  EXPECT_EQ(admin->get(tree + "/trash").json.size(), 1u);
  EXPECT_EQ(admin->get(tree + "/children").json.size(), 1u);

  // Confirmation codes, the Safe, faults and counters.
  ASSERT_EQ(admin
                ->put("/admin/accounts/" + std::to_string(alice) + "/factors",
                      R"({"factors": ["email"]})")
                .status,
            200);
  // With email as alice's factor, her delete confirmation for a folder of her own completes with
  // the email code that the admin endpoint reports for her.
  Id mine = disk->make_folder(Tree::personal(alice), std::nullopt, "x").value();
  auto asked = as_alice.post("/api/v1/confirmations", {{"kind", "delete"}, {"node_ids", {mine}}});
  auto codes = admin->get("/admin/accounts/" + std::to_string(alice) + "/codes");
  EXPECT_EQ(codes.json["confirmation_id"], asked.json["id"]);
  auto done =
      as_alice.post("/api/v1/confirmations/" + asked.json["id"].get<std::string>() + "/factors",
                    {{"factor", "email"}, {"code", codes.json["email"]}});
  EXPECT_EQ(done.json["state"], "completed");

  // Making a vault with a phrase returns 201 and a recovery key as a string.
  auto vault =
      admin->post("/admin/accounts/" + std::to_string(alice) + "/vault", {{"phrase", "фраза"}});
  EXPECT_EQ(vault.status, 201);
  EXPECT_TRUE(vault.json["recovery_key"].is_string());

  ASSERT_EQ(
      admin
          ->post("/admin/faults",
                 {{"path", "/api/v1/vault"}, {"action", "status"}, {"status", 502}, {"times", 1}})
          .status,
      201);
  // The fault on /api/v1/vault answers 502 once, because times is 1, so the next request gets 200.
  EXPECT_EQ(as_alice.get("/api/v1/vault").status, 502);
  EXPECT_EQ(as_alice.get("/api/v1/vault").status, 200);
  // Both vault requests are counted under GET /vault, including the failed one. Deleting the
  // counters leaves an empty object.
  EXPECT_EQ(admin->get("/admin/counters").json["GET /vault"], 2);
  EXPECT_EQ(admin->del("/admin/counters").status, 200);
  EXPECT_EQ(admin->get("/admin/counters").json, nlohmann::json::object());
}

}  // namespace
}  // namespace ostrel::devdisk::testing
