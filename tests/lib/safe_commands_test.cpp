/*
 * Tests the safe_* commands through a CommandDispatcher, which is the path every caller takes. The
 * fixture registers all commands on it, and call() parses a JSON argument string and waits for the
 * Reply. A Reply carries ok, a value that is either the result or the error text, and a code. Most
 * tests sign in alice and enable her vault on the disk server; the ones that need it open then
 * unlock it with safe_unlock.
 */
#include "lib/safe_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "app_fixture.h"
#include "lib/command_table.h"
#include "lib/sign_in.h"
#include "support/in_flight.h"

namespace ostrel::lib {
namespace {

using testing::SignInTest;

class SafeCommandsTest : public SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    register_commands(dispatcher, app, opener, autostart);
  }

  // Without arguments, the command gets an empty object.
  Reply call(const std::string& name, const std::string& args = "{}") {
    return dispatcher.call_and_wait(name, Json::parse(args));
  }

  CommandDispatcher dispatcher{2};
};

TEST_F(SafeCommandsTest, TheSafeThroughTheCommandSurface) {
  // Before sign-in the value is the error text itself, not a state object.
  EXPECT_EQ(call("safe_state").value, "Требуется вход");
  ASSERT_TRUE(login(app, {disk->url(), "alice@example.com", "alice-pass", {}}, "pc"));
  ASSERT_TRUE(disk->enable_vault(alice, "фраза для сейфа"));

  EXPECT_EQ(call("safe_state").value, Json::parse(R"({"enabled": true, "open": false})"));
  EXPECT_EQ(call("safe_list", R"({"folderId": null})").value, "«Сейф» закрыт");
  EXPECT_EQ(call("safe_unlock", R"({"secret": "фраза для сейфа", "recovery": false})").value,
            Json(nullptr));
  EXPECT_TRUE(call("safe_mkdir", R"({"folderId": )" +
                                     std::to_string(*disk->vault_root(alice).value()) +
                                     R"(, "name": "Папка"})")
                  .ok);
  auto listing = call("safe_list", "{}");  // folderId may be left out: it is "or null"
  ASSERT_TRUE(listing.ok) << listing.value;
  EXPECT_EQ(listing.value["items"][0]["name"], "Папка");

  // The arguments are checked before a command runs.
  auto refused =
      call("safe_download", R"({"nodeId": 1, "name": "a", "storedSize": "88", "folder": "/tmp"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find("storedSize"), std::string::npos);

  // Signing out closes the Safe.
  EXPECT_EQ(logout(app), CommandResult(Json(nullptr)));
  EXPECT_FALSE(app.safe->is_open());
  // Locking is answered with null even though sign-out has already closed it.
  EXPECT_EQ(call("safe_lock").value, Json(nullptr));
}

TEST_F(SafeCommandsTest, AnUploadHasAsManyFilesInFlightAsTheTransfersSetting) {
  ASSERT_TRUE(login(app, {disk->url(), "alice@example.com", "alice-pass", {}}, "pc"));
  ASSERT_TRUE(disk->enable_vault(alice, "фраза для сейфа"));
  ASSERT_TRUE(call("safe_unlock", R"({"secret": "фраза для сейфа", "recovery": false})").ok);
  const std::string root = std::to_string(*disk->vault_root(alice).value());
  // For each setting, four files go up while the server holds each upload request. InFlight
  // records how many overlap, and most() must equal the setting.
  for (const int count : {1, 2}) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(call("set_transfers", fmt::format(R"({{"count": {}}})", count)).ok);
    Json paths = Json::array();
    for (int i = 0; i < 4; ++i) {
      const auto path = temp / fmt::format("{}-{}.txt", count, i);
      std::ofstream(path) << i;
      paths.push_back(path.string());
    }
    const auto at_once =
        std::make_shared<ostrel::testing::InFlight>(2, std::chrono::milliseconds(200));
    devdisk::FaultRule uploads = ostrel::testing::held("POST", "/api/v1/uploads", at_once);
    uploads.times = 4;
    disk->add_fault(uploads);
    const Reply uploaded =
        call("safe_upload", Json{{"folderId", std::stoll(root)}, {"paths", paths}}.dump());
    // The answer is the number of files uploaded.
    EXPECT_EQ(uploaded.value, Json(4));
    EXPECT_EQ(at_once->most(), count);
    // The faults are cleared so the next round starts with a fresh counter.
    disk->clear_faults();
  }
}

TEST_F(SafeCommandsTest, AClosedSafeIsRefusedWithItsCodeAndOtherFailuresWithout) {
  const Reply signed_out = call("safe_list", R"({"folderId": null})");
  EXPECT_EQ(signed_out.value, "Требуется вход");
  // A signed-out error has an empty code; only the closed case below carries safe_closed.
  EXPECT_EQ(signed_out.code, "");
  ASSERT_TRUE(login(app, {disk->url(), "alice@example.com", "alice-pass", {}}, "pc"));
  ASSERT_TRUE(disk->enable_vault(alice, "фраза для сейфа"));
  for (const auto& [name, args] : {std::pair{"safe_list", R"({"folderId": null})"},
                                   std::pair{"safe_mkdir", R"({"folderId": 1, "name": "a"})"}}) {
    const Reply closed = call(name, args);
    EXPECT_EQ(closed.value, "«Сейф» закрыт") << name;
    EXPECT_EQ(closed.code, "safe_closed") << name;
  }
}

TEST_F(SafeCommandsTest, SafeCommandsDoNotWaitForTheCommandThread) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // busy is a Sync command that blocks until release is set, so it holds a command thread.
  dispatcher.add({"busy", {}, Runs::Sync, [released](const Args&) {
                    released.wait();
                    return CommandResult(Json(nullptr));
                  }});
  std::promise<Reply> busy_reply;
  dispatcher.call("busy", Json::object(), [&](Reply reply) { busy_reply.set_value(reply); });

  // Answered while the command thread is still held.
  EXPECT_EQ(call("safe_state").value, "Требуется вход");
  // Released only after safe_state has answered, which shows safe_state did not queue behind busy.
  release.set_value();
  EXPECT_TRUE(busy_reply.get_future().get().ok);
}

}  // namespace
}  // namespace ostrel::lib
