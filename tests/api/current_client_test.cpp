/*
 * Checks that CurrentClient hands out clones of the ApiClient it holds only while one is held, and
 * that a clone taken before sign-out keeps working with the token it was built with.
 */
#include "api/current_client.h"

#include <gtest/gtest.h>

#include "test_server.h"

namespace ostrel::api {
namespace {

TEST(CurrentClientTest, ClonesOnlyWhileSignedInAndClonesOutliveSignOut) {
  testing::TestServer server;
  server.route("/api/v1/ping", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();

  CurrentClient current;
  EXPECT_FALSE(current.signed_in());
  // With nothing held, clone fails with the sign-in-required error rather than yielding an empty
  // client.
  EXPECT_EQ(current.clone().error().text, "Требуется вход");

  // The trailing slash given here is dropped, as the check on server() below shows.
  auto made = ApiClient::create(server.base() + "/", "token-1");
  ASSERT_TRUE(made);
  current.set(std::move(*made));
  auto clone = current.clone();
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->server(), server.base());

  // Sign-out drops the held client while a worker still holds its clone.
  current.with_lock([](std::optional<ApiClient>& held) { held.reset(); });
  EXPECT_EQ(current.clone().error().text, "Требуется вход");
  auto reply = clone->send(clone->request(Method::Get, "/ping"));
  EXPECT_TRUE(reply) << reply.error().display_text();
  EXPECT_EQ(server.last().header("Authorization"), "Bearer token-1");
}

}  // namespace
}  // namespace ostrel::api
