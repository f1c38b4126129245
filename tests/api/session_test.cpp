/*
 * Tests the sign-in and confirmation calls against an in-process TestServer. It checks how the
 * login body trims the e-mail and handles the one-time code, how device_login builds its request
 * and turns status codes into error texts, how confirmation ids are escaped into a single path
 * segment, and which device in a list counts as the current one. Each test starts its own server;
 * last() shows the most recent request that server saw.
 */
#include "api/session.h"

#include <gtest/gtest.h>

#include "test_server.h"

namespace ostrel::api {
namespace {

using testing::TestServer;

// Only the e-mail is trimmed: the password keeps its spaces. A code that is missing, empty or all
// whitespace is sent as null, while a real code is sent exactly as typed, leading space included.
TEST(LoginBody, TrimsTheEmailAndSendsABlankCodeAsNull) {
  struct Case {
    std::optional<std::string> totp;
    nlohmann::json sent;
  };
  const Case cases[] = {
      {std::nullopt, nullptr}, {"", nullptr},        {" \t ", nullptr},
      {" 123456", " 123456"},  {"123456", "123456"},
  };
  for (const auto& c : cases) {
    // The fields are e-mail, password, code and device name, in that order. The platform is not an
    // argument: it is always "linux".
    auto body = login_body({"  a@example.com\n", " pass word ", c.totp, "pc"});
    EXPECT_EQ(body["totp"], c.sent);
    EXPECT_EQ(body["email"], "a@example.com");
    EXPECT_EQ(body["password"], " pass word ");
    EXPECT_EQ(body["name"], "pc");
    EXPECT_EQ(body["platform"], "linux");
  }
}

TEST(DeviceLogin, PostsWithoutAuthorizationAndDecodesTheResult) {
  TestServer server;
  // The reply carries an unknown "extra" user field and a device_id; decoding must accept both.
  server.route("/api/v1/devices/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"token": "t0k", "user": {"email": "a@example.com", "name": "A",
                        "totp_enabled": true, "extra": 1}, "device_id": 3})",
                    "application/json");
  });
  server.start();
  auto result = device_login(server.base(), {"a@example.com", "p", std::nullopt, "pc"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->token, "t0k");
  EXPECT_EQ(result->user.name, "A");
  EXPECT_TRUE(result->user.totp_enabled);
  const auto seen = server.last();
  EXPECT_EQ(seen.method, "POST");
  // The login is sent with no Authorization header, since there is no token before signing in.
  EXPECT_FALSE(seen.header("Authorization"));
  EXPECT_EQ(nlohmann::json::parse(seen.body)["platform"], "linux");
}

TEST(DeviceLogin, RepliesBecomeTheirErrors) {
  struct Case {
    int status;
    std::string body;
    std::string ui_text;
  };
  // 428 becomes "need_totp", 401 becomes a fixed sign-in text, 400 shows the server's detail, and
  // a 200 without "user" counts as a bad reply.
  const Case cases[] = {
      {428, "", "need_totp"},
      {401, "", "Требуется вход"},
      {400, R"({"detail": "Неверный e-mail или пароль"})", "Неверный e-mail или пароль"},
      {200, R"({"token": "t"})", ""},  // no "user": a bad reply
  };
  for (const auto& c : cases) {
    // A new server for each case, because routes can be added only before the server starts.
    TestServer server;
    server.route("/api/v1/devices/login", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    server.start();
    auto result = device_login(server.base(), {"a@example.com", "p", std::nullopt, "pc"});
    ASSERT_FALSE(result);
    if (c.status == 200) {
      // A bad reply is shown as a network error: a fixed prefix followed by details that the test
      // does not pin down.
      EXPECT_TRUE(result.error().ui_text().starts_with("Нет связи с сервером: "));
    } else {
      EXPECT_EQ(result.error().ui_text(), c.ui_text);
    }
  }
}

TEST(Confirmations, IdsAreOnePathSegmentAndRepliesPassThrough) {
  TestServer server;
  // The pattern is a regular expression that catches every path under confirmations; for /cancel
  // the handler returns an empty 200 reply.
  server.route(R"(/api/v1/confirmations.*)", [](const httplib::Request& req,
                                                httplib::Response& res) {
    if (req.path.ends_with("/cancel")) return;
    res.set_content(R"({"state": "completed", "id": "c1", "required": ["password"], "done": []})",
                    "application/json");
  });
  server.start();
  auto client = ApiClient::create(server.base(), "tok").value();

  // Ids go into node_ids exactly as given, the negative one included.
  const std::int64_t ids[] = {5, -1};
  auto requested = request_delete(client, ids);
  ASSERT_TRUE(requested);
  EXPECT_EQ(nlohmann::json::parse(server.last().body),
            nlohmann::json::parse(R"({"kind": "delete", "node_ids": [5, -1]})"));
  // Key order as the service sent it.
  EXPECT_EQ(requested->dump(),
            R"({"state":"completed","id":"c1","required":["password"],"done":[]})");
  // A state of "completed" is what marks the confirmation as done.
  EXPECT_TRUE(confirmation_completed(*requested));

  // The id holds a slash, a "..", and a '?', each of which would change the path if it were sent
  // unescaped.
  auto submitted = submit_factor(client, "a/../b?x", "password", "p w");
  ASSERT_TRUE(submitted);
  // The server decodes the path: unescaped, "/.." would have been folded away and
  // "?x/factors" taken as a query.
  EXPECT_EQ(server.last().path, "/api/v1/confirmations/a/../b?x/factors");
  // The factor and its code go in the body, with the code's space kept.
  EXPECT_EQ(nlohmann::json::parse(server.last().body),
            nlohmann::json::parse(R"({"factor": "password", "code": "p w"})"));
  // The token given to ApiClient::create is sent as a Bearer header on confirmation calls.
  EXPECT_EQ(server.last().header("Authorization"), "Bearer tok");

  // The cancel route answers with an empty body, and that still counts as success.
  EXPECT_TRUE(cancel_confirmation(client, "c1"));
  EXPECT_EQ(server.last().path, "/api/v1/confirmations/c1/cancel");
}

TEST(Confirmations, AReplyThatIsNotAnObjectIsABadReply) {
  TestServer server;
  server.route("/api/v1/confirmations", [](const httplib::Request&, httplib::Response& res) {
    // A JSON array is valid JSON but not the object that is expected, so request_delete reports a
    // Network error.
    res.set_content("[1]", "application/json");
  });
  server.start();
  auto client = ApiClient::create(server.base(), "tok").value();
  const std::int64_t ids[] = {1};
  auto result = request_delete(client, ids);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ApiError::Kind::Network);
  // Only the string "completed" counts: "pending", and a state that is not a string, do not.
  EXPECT_FALSE(confirmation_completed(Json::parse(R"({"state": "pending"})")));
  EXPECT_FALSE(confirmation_completed(Json::parse(R"({"state": true})")));
}

TEST(Devices, CurrentDeviceIsTheFirstMarkedCurrentWithAnIntegerId) {
  // The first entry whose "current" is the boolean true and whose id is an integer wins. A string
  // "true", a string id or a fractional id do not qualify, a string id on the first current entry
  // ends the search with nothing, and entries that are not objects, like 3 and null, are skipped.
  // A top level that is not an array, or an empty array, gives nothing.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {R"([{"id": 1, "current": false}, {"id": 2, "current": true}])", 2},
      {R"([{"id": "x", "current": "true"}, {"id": 2, "current": true}])", 2},
      {R"([{"current": true, "id": "7"}, {"id": 2, "current": true}])", std::nullopt},
      {R"([{"current": true, "id": 1.5}])", std::nullopt},
      {R"([{"id": 1}, {"id": 2, "current": false}])", std::nullopt},
      {R"({"id": 1, "current": true})", std::nullopt},
      {R"([])", std::nullopt},
      {R"([3, null, {"id": 4, "current": true}])", 4},
  };
  for (const auto& [text, id] : cases) {
    EXPECT_EQ(current_device_id(nlohmann::json::parse(text)), id) << text;
  }
}

}  // namespace
}  // namespace ostrel::api
