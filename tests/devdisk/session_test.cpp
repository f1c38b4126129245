// Device login with the authenticator, tokens, the device list and revocation.
#include "devdisk/fixture.h"

namespace ostrel::devdisk::testing {
namespace {

// Fixture for device login of the seeded account: each test signs in again through the public
// endpoint rather than reusing the fixture's token.
class DevdiskSessionTest : public DiskTest {
 protected:
  // The code is taken as JSON, so nullptr sends a JSON null (no code) and a string sends that text
  // as the code; the password defaults to the one the fixture's account was created with.
  Reply try_login(const nlohmann::json& totp, const std::string& password = "password1") {
    // Built without a token, because login is the call that hands one out.
    return Http(disk->url())
        .post("/api/v1/devices/login", {{"email", "alice@example.com"},
                                        {"password", password},
                                        {"totp", totp},
                                        {"name", "pc"},
                                        {"platform", "linux"}});
  }
};

TEST_F(DevdiskSessionTest, LoginRepliesWithTokenAndAccount) {
  auto reply = try_login(nullptr);
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The account has no authenticator secret yet, so totp_enabled reads false here.
  EXPECT_EQ(reply.json["user"], (nlohmann::json{{"email", "alice@example.com"},
                                                {"name", "Имя alice@example.com"},
                                                {"totp_enabled", false}}));
  // Each login issues its own token of at least 32 characters, so it never equals the token the
  // fixture got for the same account.
  EXPECT_GE(reply.json["token"].get<std::string>().size(), 32u);
  EXPECT_NE(reply.json["token"], alice_token);
}

// An unknown e-mail and a wrong password get the same status and the same detail, so a reply does
// not tell whether the address exists.
TEST_F(DevdiskSessionTest, WrongPasswordOrUnknownEmailIsRefusedWithDetail) {
  auto wrong = try_login(nullptr, "password2");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.json["detail"], "Неверный e-mail или пароль");
  auto unknown =
      Http(disk->url())
          .post("/api/v1/devices/login", {{"email", "bob@example.com"}, {"password", "password1"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.json["detail"], wrong.json["detail"]);
}

TEST_F(DevdiskSessionTest, AuthenticatorCodeIsAskedForAndChecked) {
  ASSERT_TRUE(disk->set_totp_secret(alice, "JBFHX9CSUMMI2IFV"));
  // 428 asks the client for a code; a code of only spaces counts as no code at all.
  EXPECT_EQ(try_login(nullptr).status, 428);
  EXPECT_EQ(try_login("   ").status, 428);
  // A wrong password never reveals that a code would be needed.
  EXPECT_EQ(try_login(nullptr, "password2").status, 400);

  std::string code = disk->current_totp(alice).value();
  // Picked to differ from the current code, so this login must fail on the code alone.
  std::string wrong = code == "000000" ? "000001" : "000000";
  auto refused = try_login(wrong);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json["detail"], "Неверный код из приложения");
  EXPECT_EQ(try_login(code).status, 200);

  // One step of clock drift either way is accepted, two are not.
  now += 30;
  // Thirty seconds on, the code belongs to the previous step and is still accepted.
  EXPECT_EQ(try_login(code).status, 200);
  now += 30;
  // Sixty seconds on, it is two steps old and refused.
  EXPECT_EQ(try_login(code).status, 400);
  auto signed_in = try_login(disk->current_totp(alice).value());
  EXPECT_EQ(signed_in.json["user"]["totp_enabled"], true);
}

TEST_F(DevdiskSessionTest, KnownTestVectorOfRfc6238) {
  // RFC 6238 appendix B, SHA-1 secret "12345678901234567890" at T = 59: 94287082.
  ASSERT_TRUE(disk->set_totp_secret(alice, "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
  now = 59;
  // The vector's eight-digit value is 94287082; the server gives six digits, so its last six are
  // expected.
  EXPECT_EQ(disk->current_totp(alice).value(), "287082");
}

TEST_F(DevdiskSessionTest, MissingOrUnknownTokenGets401WithDetail) {
  // Both a missing token and a token nobody was given get 401 with the same detail.
  for (const std::string& token : {std::string(), std::string("nonsense")}) {
    auto reply = Http(disk->url(), token).get("/api/v1/sync/changes?since=0");
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.json["detail"], "Требуется вход");
  }
}

TEST_F(DevdiskSessionTest, DeviceListMarksCurrentAndRevokingCutsTheOtherToken) {
  std::string second = login("alice@example.com");
  Http first(disk->url(), alice_token);
  auto list = first.get("/api/v1/devices");
  ASSERT_EQ(list.status, 200);
  // The list holds the fixture's device and the one made by the login above, with the calling
  // device first and marked current.
  ASSERT_EQ(list.json.size(), 2u);
  EXPECT_EQ(list.json[0]["current"], true);
  EXPECT_EQ(list.json[1]["current"], false);

  Id other = list.json[1]["id"].get<Id>();
  EXPECT_EQ(first.del("/api/v1/devices/" + std::to_string(other)).status, 204);
  // Deleting a device revokes its token at once: the second token now gets 401.
  EXPECT_EQ(Http(disk->url(), second).get("/api/v1/devices").status, 401);
  EXPECT_EQ(first.get("/api/v1/devices").json.size(), 1u);
  // A device already removed is not found a second time.
  EXPECT_EQ(first.del("/api/v1/devices/" + std::to_string(other)).status, 404);

  // Another account's device is not this account's to remove.
  make_account("bob@example.com");
  std::string bob = login("bob@example.com");
  // The other account has a single device, its own login, at index 0.
  Id bobs = Http(disk->url(), bob).get("/api/v1/devices").json[0]["id"].get<Id>();
  // 404 rather than 403, and the other account's token keeps working afterwards.
  EXPECT_EQ(first.del("/api/v1/devices/" + std::to_string(bobs)).status, 404);
  EXPECT_EQ(Http(disk->url(), bob).get("/api/v1/devices").status, 200);
}

}  // namespace
}  // namespace ostrel::devdisk::testing
