// Confirmations of deletions: factors, wrong and right codes, attempts, expiry, cancel.
#include "devdisk/fixture.h"

namespace ostrel::devdisk::testing {
namespace {

// Each test starts with a folder holding one three-byte file in the signed-in account's personal
// tree. It then talks to the server over real HTTP with that account's token.
class DevdiskConfirmationsTest : public DiskTest {
 protected:
  void SetUp() override {
    DiskTest::SetUp();
    http = std::make_unique<Http>(disk->url(), alice_token);
    Tree mine = Tree::personal(alice);
    folder = disk->make_folder(mine, std::nullopt, "Старое").value();
    file = disk->put_file(mine, folder, "a.txt", "abc").value().node_id;
  }
  // Asks for a delete confirmation of the given nodes. The reply's id is what submit needs later.
  Reply request(const std::vector<Id>& ids) {
    return http->post("/api/v1/confirmations", {{"kind", "delete"}, {"node_ids", ids}});
  }
  // Sends one factor's code for an earlier confirmation reply. It reads the id from that reply's
  // json, so the reply must carry a string id.
  Reply submit(const Reply& confirmation, const std::string& factor, const std::string& code) {
    return http->post(
        "/api/v1/confirmations/" + confirmation.json["id"].get<std::string>() + "/factors",
        {{"factor", factor}, {"code", code}});
  }
  std::unique_ptr<Http> http;
  Id folder = 0;
  Id file = 0;
};

TEST_F(DevdiskConfirmationsTest, WrongPasswordKeepsItPendingRightOneDeletes) {
  auto asked = request({folder});
  ASSERT_EQ(asked.status, 200) << asked.body;
  EXPECT_TRUE(asked.json["id"].is_string());
  EXPECT_EQ(asked.json["state"], "pending");
  // With no factors configured for the account, the password is the only step required.
  EXPECT_EQ(asked.json["required"], nlohmann::json({"password"}));
  EXPECT_EQ(asked.json["done"], nlohmann::json::array());

  // A wrong code answers 400 but leaves the confirmation open and the folder untouched.
  auto wrong = submit(asked, "password", "nope");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.json["detail"], "Неверный пароль");
  auto still = http->get("/api/v1/confirmations/" + asked.json["id"].get<std::string>());
  EXPECT_EQ(still.json["state"], "pending");
  EXPECT_FALSE(disk->node(folder).value()->deleted);

  // password1 is the password every fixture account is created with. Once the last required factor
  // is done, the deletion runs at once and takes the folder's file with it.
  auto right = submit(asked, "password", "password1");
  ASSERT_EQ(right.status, 200) << right.body;
  EXPECT_EQ(right.json["state"], "completed");
  EXPECT_EQ(right.json["done"], nlohmann::json({"password"}));
  EXPECT_TRUE(disk->node(folder).value()->deleted);
  EXPECT_TRUE(disk->node(file).value()->deleted);

  // The feed now reports both as deleted.
  auto feed = changes(*http, 0);
  for (const auto& item : feed.json["items"]) EXPECT_EQ(item["deleted"], true) << item;
  // A finished confirmation accepts no more codes, even the right one.
  EXPECT_EQ(submit(asked, "password", "password1").status, 409);
}

TEST_F(DevdiskConfirmationsTest, AllFourFactorsInTheirOrder) {
  // With these four factors set, latest_codes holds six-character codes for the two email factors
  // of the newest confirmation.
  ASSERT_TRUE(disk->set_totp_secret(alice, "JBFHX9CSUMMI2IFV"));
  ASSERT_TRUE(disk->set_confirmation_factors(alice, {"password", "totp", "email", "new_email"}));
  auto asked = request({file});
  ASSERT_EQ(asked.json["required"], nlohmann::json({"password", "totp", "email", "new_email"}));
  auto codes = disk->latest_codes(alice).value();
  EXPECT_EQ(codes.confirmation_id, asked.json["id"]);
  ASSERT_EQ(codes.email.size(), 6u);
  ASSERT_EQ(codes.new_email.size(), 6u);

  // Factors must be done in the order listed in required, so skipping ahead to email answers 400.
  auto early = submit(asked, "email", codes.email);
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(early.json["detail"], "Подтвердите шаги по порядку");
  EXPECT_EQ(submit(asked, "password", "password1").json["done"], nlohmann::json({"password"}));
  // Codes may be typed with a space in the middle.
  std::string code = disk->current_totp(alice).value();
  auto totp = submit(asked, "totp", code.substr(0, 3) + " " + code.substr(3));
  ASSERT_EQ(totp.status, 200) << totp.body;
  // Picks a six-digit code that always differs from the real one.
  auto wrong_mail = submit(asked, "email", codes.email == "111111" ? "222222" : "111111");
  EXPECT_EQ(wrong_mail.status, 400);
  EXPECT_EQ(wrong_mail.json["detail"], "Неверный код из письма");
  // A right email code still leaves the confirmation pending while new_email remains.
  EXPECT_EQ(submit(asked, "email", codes.email).json["state"], "pending");
  // An unknown factor name is refused with 400.
  EXPECT_EQ(submit(asked, "factor-x", "1").status, 400);
  auto done = submit(asked, "new_email", codes.new_email);
  EXPECT_EQ(done.json["state"], "completed");
  EXPECT_TRUE(disk->node(file).value()->deleted);
  // Only the listed file is deleted; its parent folder stays.
  EXPECT_FALSE(disk->node(folder).value()->deleted);
}

TEST_F(DevdiskConfirmationsTest, TooManyWrongCodesFailIt) {
  auto asked = request({file});
  // Four wrong attempts each answer 400. The fifth ends the confirmation instead, answering 200
  // with the failed state.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(submit(asked, "password", "bad").status, 400);
  auto failed = submit(asked, "password", "bad");
  ASSERT_EQ(failed.status, 200);
  EXPECT_EQ(failed.json["state"], "failed");
  EXPECT_EQ(failed.json["failure"], "Слишком много неверных попыток");
  // After failure even the right password gets 409, and nothing is deleted.
  EXPECT_EQ(submit(asked, "password", "password1").status, 409);
  EXPECT_FALSE(disk->node(file).value()->deleted);
}

TEST_F(DevdiskConfirmationsTest, ExpiresAfterItsTime) {
  auto asked = request({file});
  // Moves the shared test clock past the confirmation's lifetime, so the next submit reports it
  // expired rather than accepting the right code.
  now += 601;
  auto late = submit(asked, "password", "password1");
  ASSERT_EQ(late.status, 200);
  EXPECT_EQ(late.json["state"], "expired");
  EXPECT_TRUE(late.json["failure"].is_string());
  EXPECT_FALSE(disk->node(file).value()->deleted);
}

TEST_F(DevdiskConfirmationsTest, CancelLeavesTheNodes) {
  auto asked = request({file});
  auto cancelled =
      http->post_empty("/api/v1/confirmations/" + asked.json["id"].get<std::string>() + "/cancel");
  ASSERT_EQ(cancelled.status, 200);
  // Cancelling reports the same failed state as running out of attempts, and later submits get
  // 409.
  EXPECT_EQ(cancelled.json["state"], "failed");
  EXPECT_EQ(submit(asked, "password", "password1").status, 409);
  EXPECT_FALSE(disk->node(file).value()->deleted);
}

TEST_F(DevdiskConfirmationsTest, RequestsAreChecked) {
  // An empty node list, an unknown node id and a kind other than delete are each refused.
  EXPECT_EQ(request({}).status, 400);
  EXPECT_EQ(request({424242}).status, 404);
  EXPECT_EQ(http->post("/api/v1/confirmations", {{"kind", "move"}, {"node_ids", {file}}}).status,
            400);
  // Someone else's confirmation is not found.
  auto asked = request({file});
  make_account("bob@example.com");
  Http bob(disk->url(), login("bob@example.com"));
  EXPECT_EQ(bob.post("/api/v1/confirmations/" + asked.json["id"].get<std::string>() + "/factors",
                     {{"factor", "password"}, {"code", "password1"}})
                .status,
            404);
  // Nodes owned by another account are likewise unknown to this one, so asking to delete them
  // gives 404.
  EXPECT_EQ(bob.post("/api/v1/confirmations", {{"kind", "delete"}, {"node_ids", {file}}}).status,
            404);
}

}  // namespace
}  // namespace ostrel::devdisk::testing
