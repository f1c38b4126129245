#include "lib/network_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "api/feeds.h"
#include "app_fixture.h"
#include "lib/sign_in.h"
#include "support/closed_port.h"
#include "support/files.h"
#include "support/loopback_proxy.h"

namespace ostrel::lib {
namespace {

using ostrel::testing::LoopbackProxy;
using testing::SignInTest;

constexpr const char* kProxyPassword = "прокси-пароль-7c1e";

Json manual(const char* kind, int port, std::optional<std::string> password) {
  Json proxy{
      {"mode", "manual"}, {"kind", kind}, {"host", "127.0.0.1"}, {"port", port}, {"user", "ivan"}};
  if (password) proxy["password"] = *password;
  return proxy;
}

// A command's answer with its keys in any order.
nlohmann::json unordered(const CommandResult& result) {
  return result ? nlohmann::json::parse(result->dump()) : nlohmann::json(result.error().text);
}

class NetworkTest : public SignInTest {
 protected:
  CommandResult set(const Json& proxy) {
    return set_network(app.services->state_db(), *app.proxy, proxy_passwords, proxy);
  }
  CommandResult sign_in_alice() {
    return login(app, {disk->url(), "alice@example.com", "alice-pass", {}}, "pc", app.http);
  }
};

TEST_F(NetworkTest, SignInAndSyncGoThroughAManualProxyOfEitherKind) {
  for (const char* kind : {"http", "socks5"}) {
    SCOPED_TRACE(kind);
    LoopbackProxy proxy(
        std::string(kind) == "http" ? LoopbackProxy::Kind::http : LoopbackProxy::Kind::socks5,
        "ivan", kProxyPassword);
    disk->reset_counters();
    ASSERT_TRUE(set(manual(kind, proxy.port(), kProxyPassword)));

    ASSERT_EQ(sign_in_alice(), CommandResult(Json(nullptr)));
    auto client = app.services->current_client().clone();
    ASSERT_TRUE(client);
    ASSERT_TRUE(api::sync_changes(*client, 0));

    EXPECT_EQ(disk->request_count("POST /devices/login"), 1);
    EXPECT_EQ(disk->request_count("GET /sync/changes"), 1);
    EXPECT_EQ(proxy.passed(), 2);
    EXPECT_EQ(proxy.refused(), 0);
    ASSERT_EQ(logout(app), CommandResult(Json(nullptr)));
  }
}

TEST_F(NetworkTest, AWrongPasswordOrAMissingProxyIsToldAndNothingGoesDirect) {
  LoopbackProxy proxy(LoopbackProxy::Kind::http, "ivan", kProxyPassword);
  ASSERT_TRUE(set(manual("http", proxy.port(), "не тот")));
  const auto refused = sign_in_alice();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find(api::kProxyRefusedText), std::string::npos)
      << refused.error().text;
  EXPECT_EQ(proxy.refused(), 1);

  const int port = ostrel::testing::closed_port();
  ASSERT_TRUE(set(manual("socks5", port, std::nullopt)));
  const auto unreachable = sign_in_alice();
  ASSERT_FALSE(unreachable);
  EXPECT_NE(
      unreachable.error().text.find("Прокси-сервер недоступен: 127.0.0.1:" + std::to_string(port)),
      std::string::npos)
      << unreachable.error().text;

  EXPECT_TRUE(disk->request_counts().empty());
  EXPECT_FALSE(passwords.secret());
}

// A clone taken before the change uses the new proxy at its next request, as a new client does.
TEST_F(NetworkTest, AChangeReachesTheSignedInClientAtOnce) {
  ASSERT_EQ(sign_in_alice(), CommandResult(Json(nullptr)));
  auto client = app.services->current_client().clone();
  ASSERT_TRUE(client);
  // The HTTP proxy counts requests, so a connection kept from before would show.
  LoopbackProxy proxy(LoopbackProxy::Kind::http, "ivan", kProxyPassword);
  ASSERT_TRUE(set(manual("http", proxy.port(), kProxyPassword)));
  ASSERT_TRUE(api::sync_changes(*client, 0));
  EXPECT_EQ(proxy.passed(), 1);

  ASSERT_TRUE(set(Json{{"mode", "none"}}));
  ASSERT_TRUE(api::sync_changes(*client, 0));
  EXPECT_EQ(proxy.passed(), 1);
  EXPECT_EQ(disk->request_count("GET /sync/changes"), 2);
  ASSERT_EQ(logout(app), CommandResult(Json(nullptr)));
}

TEST_F(NetworkTest, ThePasswordIsKeptInTheStoreAloneAndSurvivesARestart) {
  EXPECT_EQ(unordered(network_state(*app.proxy)),
            nlohmann::json::parse(R"({"proxy": {"mode": "system", "kind": "http", "host": "",
                                    "port": 0, "user": "", "passwordSet": false}})"));

  const auto answered = set(manual("socks5", 1080, kProxyPassword));
  ASSERT_TRUE(answered);
  EXPECT_EQ(proxy_passwords.secret(), kProxyPassword);
  EXPECT_EQ(unordered(answered),
            nlohmann::json::parse(R"({"proxy": {"mode": "manual", "kind": "socks5",
                                    "host": "127.0.0.1", "port": 1080, "user": "ivan",
                                    "passwordSet": true}})"));

  // Left out, the password stays; the choice stays with it across a restart.
  ASSERT_TRUE(set(manual("http", 3128, std::nullopt)));
  app = AppState{};
  start();
  auto state = network_state(*app.proxy);
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["proxy"]["kind"], "http");
  EXPECT_EQ((*state)["proxy"]["passwordSet"], true);
  EXPECT_EQ(app.proxy->get().password, kProxyPassword);

  std::string state_db;  // with its journal, if any
  for (const auto& file : std::filesystem::directory_iterator(data_dir())) {
    if (file.path().filename().string().starts_with("state.db"))
      state_db += ostrel::testing::read_file(file.path());
  }
  EXPECT_NE(state_db.find("ivan"), std::string::npos);  // the files are the ones written to
  EXPECT_EQ(state_db.find(kProxyPassword), std::string::npos);
  EXPECT_EQ(state->dump().find(kProxyPassword), std::string::npos);

  ASSERT_TRUE(set(manual("http", 3128, "")));
  EXPECT_FALSE(proxy_passwords.secret());
  EXPECT_EQ((*network_state(*app.proxy))["proxy"]["passwordSet"], false);
}

TEST_F(NetworkTest, AnIncompleteChoiceOrAStoreThatFailsKeepsNothing) {
  EXPECT_EQ(set(Json{{"mode", "manual"}, {"kind", "http"}, {"host", ""}, {"port", 3128}}),
            testing::rejected("Неверные настройки прокси"));
  proxy_passwords.fail_with(platform::PasswordStoreError::refused("locked"));
  EXPECT_EQ(set(manual("http", 3128, kProxyPassword)),
            testing::rejected("Не удалось сохранить пароль прокси: locked"));
  EXPECT_EQ(app.proxy->get(), api::ProxyChoice{});
  EXPECT_EQ(app.services->state_db().settings().get(store::kProxyKey), std::nullopt);
}

}  // namespace
}  // namespace ostrel::lib
