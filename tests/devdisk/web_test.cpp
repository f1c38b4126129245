// The web pages: account creation and sign-in, the Safe switch, folder listings.
#include "devdisk/fixture.h"

namespace ostrel::devdisk::testing {
namespace {

// Fixture driving the web pages through forms and a session cookie instead of an API token.
class DevdiskWebTest : public DiskTest {
 protected:
  // Registers through the form; returns the session cookie.
  std::string register_account(const std::string& email) {
    Http browser(disk->url());
    auto reply = browser.post_form(
        "/login",
        {{"action", "register"}, {"name", "Вера"}, {"email", email}, {"password", "password1"}});
    // Registering answers with a redirect that carries the session cookie.
    EXPECT_EQ(reply.status, 303) << reply.body;
    auto cookie = reply.headers.find("Set-Cookie");
    // Empty when no cookie came back; callers check for that.
    if (cookie == reply.headers.end()) return "";
    EXPECT_NE(cookie->second.find("HttpOnly"), std::string::npos);
    // Keeps only the part before the first ';', the name=value pair, dropping attributes such as
    // HttpOnly so it can be sent back as a Cookie header.
    return cookie->second.substr(0, cookie->second.find(';'));
  }
  // A fresh client per call, sending the given cookie on each request.
  Http browser(const std::string& cookie) {
    Http http(disk->url());
    http.set_header("Cookie", cookie);
    return http;
  }
};

TEST_F(DevdiskWebTest, PagesNeedASession) {
  Http anonymous(disk->url());
  for (const char* page : {"/files", "/vault", "/files/1"}) {
    auto reply = anonymous.get(page);
    EXPECT_EQ(reply.status, 303) << page;
    // Every page without a session redirects to the sign-in page, a folder page included.
    EXPECT_EQ(reply.headers.find("Location")->second, "/login") << page;
  }
  auto login = anonymous.get("/login");
  EXPECT_EQ(login.status, 200);
  EXPECT_NE(login.body.find("Создать аккаунт"), std::string::npos);
  auto wrong = anonymous.post_form(
      "/login", {{"action", "signin"}, {"email", "alice@example.com"}, {"password", "nope"}});
  EXPECT_EQ(wrong.status, 400);
  // The page shows the same message the API uses for a failed sign-in.
  EXPECT_NE(wrong.body.find("Неверный e-mail или пароль"), std::string::npos);
}

TEST_F(DevdiskWebTest, RegisteredAccountSignsInOnTheApiAndListsEscapedNames) {
  std::string cookie = register_account("vera@example.com");
  ASSERT_FALSE(cookie.empty());
  // An account made through the web form can also sign in on the device API.
  std::string token = login("vera@example.com");
  Http api(disk->url(), token);
  Id top =
      api.post("/api/v1/folders", {{"name", "<img src=x onerror=alert(1)>"}}).json["id"].get<Id>();
  api.post("/api/v1/folders", {{"name", "a&b \"q\""}, {"parent_id", top}});

  auto files = browser(cookie).get("/files");
  ASSERT_EQ(files.status, 200);
  EXPECT_EQ(files.body.find("<img"), std::string::npos);
  // Names are HTML-escaped in the listing, so the raw tag never appears in the page.
  EXPECT_NE(files.body.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  auto inner = browser(cookie).get("/files/" + std::to_string(top));
  ASSERT_EQ(inner.status, 200);
  EXPECT_NE(inner.body.find("a&amp;b &quot;q&quot;"), std::string::npos);
  EXPECT_EQ(inner.body.find("<img"), std::string::npos);

  // Someone else's folder is not listed.
  Id alices = disk->make_folder(Tree::personal(alice), std::nullopt, "секрет").value();
  // A folder of another account answers 404, as the API does.
  EXPECT_EQ(browser(cookie).get("/files/" + std::to_string(alices)).status, 404);
}

TEST_F(DevdiskWebTest, VaultPageSwitchesTheSafeOnOnce) {
  std::string cookie = register_account("vera@example.com");
  auto mismatch = browser(cookie).post_form(
      "/vault", {{"phrase", "первая фраза"}, {"phrase2", "вторая фраза"}});
  EXPECT_EQ(mismatch.status, 400);
  // Differing phrases are refused before anything is switched on.
  EXPECT_NE(mismatch.body.find("Фразы не совпадают"), std::string::npos);
  auto on = browser(cookie).post_form("/vault",
                                      {{"phrase", "первая фраза"}, {"phrase2", "первая фраза"}});
  ASSERT_EQ(on.status, 200);
  // The successful reply shows the recovery key on the page itself.
  EXPECT_NE(on.body.find("Ключ восстановления"), std::string::npos);
  Http api(disk->url(), login("vera@example.com"));
  // The API now returns a keys object instead of null, and the page afterwards says the Safe is
  // on.
  EXPECT_TRUE(api.get("/api/v1/vault").json.is_object());
  EXPECT_NE(browser(cookie).get("/vault").body.find("«Сейф» включён"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::devdisk::testing
