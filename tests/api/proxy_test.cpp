/*
 * Exercises the HTTP client's proxy handling against a local server that counts its requests and a
 * loopback proxy that counts what it passes and refuses. It covers manual HTTP and SOCKS5 proxies
 * with a login, refused logins, proxies that cannot be reached, the none, system and manual modes
 * against proxy variables in the environment, the desktop lookup that is cached per address until
 * the choice changes, and the JSON form of a choice. Most requests build a fresh client through
 * get(); one test keeps a single client so that the cache can be seen. Comparing the server's and
 * the proxy's counters shows whether a request went directly, through the proxy, or nowhere.
 */
#include "api/proxy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>

#include "api/http_client.h"
#include "support/closed_port.h"
#include "support/loopback_proxy.h"
#include "test_server.h"

namespace ostrel::api {
namespace {

using ostrel::testing::LoopbackProxy;

// The disk service's stand-in, counting what reached it.
class CountingServer {
 public:
  // The route is added before start() because the test server takes routes only before it starts;
  // the handler runs on the server's thread.
  CountingServer() {
    server_.route("/ping", [this](const httplib::Request&, httplib::Response& res) {
      ++seen_;
      res.set_content(R"({"ok":true})", "application/json");
    });
    server_.start();
  }
  // The default host is an address literal; the first test passes "localhost" so that it can see
  // who resolves the name.
  std::string url(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(server_.port()) + "/ping";
  }
  int seen() const { return seen_.load(); }

 private:
  testing::TestServer server_;
  // Atomic because the handler bumps it on the server thread while the test reads it on its own
  // thread.
  std::atomic<int> seen_{0};
};

// Sets an environment variable for one test and takes it away again.
class ScopedEnv {
 public:
  // Overwrite is 1, so an existing value is replaced for the test; the destructor unsets the
  // variable rather than restoring any earlier value. Only the pointer is kept, so the name must
  // outlive the object; every caller here passes a literal.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// Only the mode is set; every other field keeps its default, which is all the system and none
// modes need.
ProxyChoice only(ProxyMode mode) {
  ProxyChoice choice;
  choice.mode = mode;
  return choice;
}

Request get_request(const std::string& url) { return Request{Method::Get, url, {}, NoBody{}}; }

// A client that cannot be built throws, so the test stops instead of comparing against a missing
// reply. Every call makes a new client, so nothing is cached between calls.
tl::expected<Response, ApiError> get(const std::string& url, std::shared_ptr<ProxySwitch> proxy) {
  HttpSettings settings;
  settings.connect_timeout = std::chrono::milliseconds(5000);
  settings.proxy = std::move(proxy);
  auto client = HttpClient::create(settings);
  if (!client) throw std::runtime_error(client.error().text);
  return client->send(get_request(url));
}

// Always the loopback host with the user "ivan", so the only thing the tests vary is the password.
ProxyChoice manual(ProxyKind kind, int port, std::string password) {
  return ProxyChoice{ProxyMode::manual, kind, "127.0.0.1", port, "ivan", std::move(password)};
}

TEST(ManualProxy, RequestsGoThroughItWithTheLoginAndARefusalGoesNowhere) {
  // The same checks run for both kinds; SCOPED_TRACE puts the kind into any failure message.
  for (const auto kind : {ProxyKind::http, ProxyKind::socks5}) {
    SCOPED_TRACE(kind == ProxyKind::http ? "http" : "socks5");
    CountingServer server;
    LoopbackProxy proxy(
        kind == ProxyKind::http ? LoopbackProxy::Kind::http : LoopbackProxy::Kind::socks5, "ivan",
        "пароль:с двоеточием");
    // The password contains a colon and non-ASCII letters and still has to pass the proxy's check,
    // so the login must reach the proxy intact, colon included.
    auto through = std::make_shared<ProxySwitch>(manual(kind, proxy.port(), "пароль:с двоеточием"));

    // "localhost": through SOCKS5 the proxy is the one to resolve it.
    auto reply = get(server.url("localhost"), through);
    // On failure the error's payload is printed, which shows why the request did not get through.
    ASSERT_TRUE(reply) << reply.error().payload();
    EXPECT_EQ(server.seen(), 1);
    EXPECT_EQ(proxy.passed(), 1);
    // Only the SOCKS5 proxy is checked for the name it was asked to reach: seeing "localhost"
    // there means the client passed the name on instead of resolving it itself.
    if (kind == ProxyKind::socks5) {
      EXPECT_EQ(proxy.targets(), std::vector<std::string>{"localhost"});
    }

    // set() swaps the choice inside the same shared switch, so the next request made with it picks
    // up the wrong password.
    through->set(manual(kind, proxy.port(), "wrong"));
    EXPECT_EQ(get(server.url(), through),
              tl::unexpected(ApiError::network(std::string(kProxyRefusedText))));
    through->set(manual(kind, proxy.port(), ""));
    // This nameless choice, with no user and an empty password, replaces the one set just above
    // before any request is sent, so only the login-less case is tried.
    auto nameless = manual(kind, proxy.port(), "");
    nameless.user.clear();
    through->set(nameless);
    EXPECT_EQ(get(server.url(), through),
              tl::unexpected(ApiError::network(std::string(kProxyRefusedText))));
    // Two refusals: the wrong password and the missing login. Both end as the same network error.
    EXPECT_EQ(proxy.refused(), 2);
    EXPECT_EQ(server.seen(), 1);  // never a direct connection instead
  }
}

// closed_port gives a port where nothing listens. For both kinds the error names the proxy by host
// and port.
TEST(ManualProxy, AProxyThatIsNotThereIsToldByItsAddress) {
  CountingServer server;
  const int port = ostrel::testing::closed_port();
  for (const auto kind : {ProxyKind::http, ProxyKind::socks5}) {
    auto through = std::make_shared<ProxySwitch>(manual(kind, port, "p"));
    EXPECT_EQ(get(server.url(), through),
              tl::unexpected(ApiError::network("Прокси-сервер недоступен: 127.0.0.1:" +
                                               std::to_string(port))));
  }
  // The .invalid domain never resolves, so a proxy name that cannot be looked up gets the same
  // "unavailable" text with its host and port, here proxy.invalid:3128.
  auto unknown = manual(ProxyKind::http, 3128, "p");
  unknown.host = "proxy.invalid";
  EXPECT_EQ(get(server.url(), std::make_shared<ProxySwitch>(unknown)),
            tl::unexpected(ApiError::network("Прокси-сервер недоступен: proxy.invalid:3128")));
  // Zero: none of the failed attempts fell back to a direct connection.
  EXPECT_EQ(server.seen(), 0);
}

// libcurl would take a proxy from the environment on its own; the switch alone decides.
TEST(ProxyModes, TheEnvironmentCountsInSystemModeOnly) {
  CountingServer server;
  // An empty user and password, so this proxy lets every request through without a login.
  LoopbackProxy proxy(LoopbackProxy::Kind::http, "", "");
  // Nothing ever points at this second proxy; the final check makes sure that it saw no traffic at
  // all.
  LoopbackProxy unused(LoopbackProxy::Kind::http, "", "");
  // http_proxy stays set for the whole test. Only the system-mode requests may follow it.
  ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));

  // With no switch at all the request goes directly, even though http_proxy is set.
  ASSERT_TRUE(get(server.url(), nullptr));
  ASSERT_TRUE(get(server.url(), std::make_shared<ProxySwitch>(only(ProxyMode::none))));
  EXPECT_EQ(proxy.passed(), 0);

  // System mode is the one that reads http_proxy, so this request is the first one the proxy
  // passes.
  ASSERT_TRUE(get(server.url(), std::make_shared<ProxySwitch>(only(ProxyMode::system))));
  EXPECT_EQ(proxy.passed(), 1);

  {
    // no_proxy lists the server's host, so system mode goes directly again and the proxy's count
    // stays at 1.
    ScopedEnv no_proxy("no_proxy", "localhost,127.0.0.1");
    ASSERT_TRUE(get(server.url(), std::make_shared<ProxySwitch>(only(ProxyMode::system))));
    EXPECT_EQ(proxy.passed(), 1);
  }
  // Four requests reached the server: two direct ones, one through the proxy and one excluded by
  // no_proxy.
  EXPECT_EQ(server.seen(), 4);
  EXPECT_EQ(unused.passed() + unused.refused(), 0);
}

TEST(ProxyModes, TheDesktopIsAskedOncePerAddressUntilTheChoiceChanges) {
  CountingServer server;
  LoopbackProxy proxy(LoopbackProxy::Kind::http, "", "");
  int asked = 0;
  // The switch gets a default choice and a lookup that is given an address and returns a proxy URL
  // or an error text; asked counts the lookups.
  auto through = std::make_shared<ProxySwitch>(
      ProxyChoice{}, [&](const std::string&) -> tl::expected<std::string, std::string> {
        ++asked;
        return proxy.url();
      });
  HttpSettings settings;
  settings.proxy = through;
  auto client = HttpClient::create(settings);
  ASSERT_TRUE(client);
  // Three sends on one client lead to a single lookup: the answer for the address is reused while
  // the choice stays the same.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->send(get_request(server.url())));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(proxy.passed(), 3);

  // Setting even an identical default choice drops the cached answer, so the next send asks again.
  through->set(ProxyChoice{});
  ASSERT_TRUE(client->send(get_request(server.url())));
  EXPECT_EQ(asked, 2);

  // When the lookup fails, its text is appended to a fixed prefix and nothing is sent: the
  // server's count stays at 3 + 1 = 4.
  auto failing = std::make_shared<ProxySwitch>(
      ProxyChoice{}, [](const std::string&) -> tl::expected<std::string, std::string> {
        return tl::unexpected(std::string("нет ответа"));
      });
  EXPECT_EQ(get(server.url(), failing),
            tl::unexpected(ApiError::network("Не удалось узнать системный прокси: нет ответа")));
  EXPECT_EQ(server.seen(), 4);
}

// The stored JSON never holds the password, and reading it back restores every other field.
TEST(ProxyChoiceJson, KeepsACompleteChoiceWithoutThePassword) {
  const ProxyChoice socks{ProxyMode::manual, ProxyKind::socks5, "proxy.corp", 1080, "ivan",
                          "secret"};
  const auto stored = proxy_choice_to_json(socks);
  EXPECT_EQ(stored.dump().find("secret"), std::string::npos);
  auto read = proxy_choice_from_json(stored);
  ASSERT_TRUE(read);
  ProxyChoice expected = socks;
  expected.password.clear();
  EXPECT_EQ(*read, expected);

  struct Case {
    const char* json;
    bool accepted;
  };
  // Rejected cases: a manual choice without a port, with an empty host, with port 70000, with a
  // host containing '@' or '/', with an unknown kind, or with the port given as a string; an
  // unknown mode; a top level that is not an object. The mode "none" passes even with an empty
  // host and port 0.
  const Case cases[] = {
      {R"({"mode":"system"})", true},
      {R"({"mode":"none","host":"","port":0})", true},
      {R"({"mode":"manual","kind":"http","host":"p","port":3128})", true},
      {R"({"mode":"manual","kind":"http","host":"p"})", false},
      {R"({"mode":"manual","kind":"http","host":"","port":3128})", false},
      {R"({"mode":"manual","kind":"http","host":"p","port":70000})", false},
      {R"({"mode":"manual","kind":"http","host":"evil@p","port":1})", false},
      {R"({"mode":"manual","kind":"http","host":"p/x","port":1})", false},
      {R"({"mode":"manual","kind":"ftp","host":"p","port":1})", false},
      {R"({"mode":"auto"})", false},
      {R"({"mode":"manual","kind":"http","host":"p","port":"1"})", false},
      {R"([])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy_choice_from_json(nlohmann::json::parse(c.json)).has_value(), c.accepted)
        << c.json;
  }
}

}  // namespace
}  // namespace ostrel::api
