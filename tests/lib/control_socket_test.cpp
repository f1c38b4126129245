#include <gtest/gtest.h>

#include <sys/stat.h>

#include "lib/control_socket.h"
#include "support/temp_dir.h"

namespace ostrel::lib {
namespace {

class ControlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher_.add({"echo", {{"text", ArgType::String}}, Runs::Sync, [](const Args& args) {
                       return CommandResult(Json(args.str("text")));
                     }});
    dispatcher_.add({"open_folder", {}, Runs::Sync, [](const Args&) {
                       return CommandResult(tl::unexpected(std::string("Папка не выбрана")));
                     }});
    path_ = (dir_.path() / "control.sock").string();
    auto server = ControlServer::start(path_, dispatcher_);
    ASSERT_TRUE(server) << server.error().text;
    server_ = std::move(*server);
  }

  testing::TempDir dir_;
  CommandDispatcher dispatcher_;
  std::string path_;
  std::unique_ptr<ControlServer> server_;
};

TEST_F(ControlSocketTest, AnswersCommandsLineByLine) {
  auto client = ControlClient::connect(path_);
  ASSERT_TRUE(client) << client.error().text;
  EXPECT_EQ(client->request({{"cmd", "echo"}, {"args", {{"text", "привет"}}}}).value(),
            (Json{{"ok", "привет"}}));
  EXPECT_EQ(client->request({{"cmd", "open_folder"}}).value(), (Json{{"err", "Папка не выбрана"}}));
  Json bad = client->request({{"cmd", "echo"}, {"args", {{"text", 5}}}}).value();
  EXPECT_TRUE(bad["err"].is_string());
  Json garbage = client->request("not an object").value();
  EXPECT_TRUE(garbage["err"].is_string());
}

TEST_F(ControlSocketTest, SocketIsPrivate) {
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ControlSocketTest, SubscribersReceiveEvents) {
  auto listener = ControlClient::connect(path_);
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->request({{"cmd", "subscribe"}}).value(), (Json{{"ok", nullptr}}));
  auto other = ControlClient::connect(path_);  // not subscribed: gets nothing unasked
  ASSERT_TRUE(other);

  server_->emit("status", {{"state", "idle"}});
  EXPECT_EQ(listener->read_message().value(),
            (Json{{"event", "status"}, {"payload", {{"state", "idle"}}}}));
  EXPECT_EQ(other->request({{"cmd", "echo"}, {"args", {{"text", "x"}}}}).value(),
            (Json{{"ok", "x"}}));
}

TEST_F(ControlSocketTest, ClientSeesTheServerGoAway) {
  auto client = ControlClient::connect(path_);
  ASSERT_TRUE(client);
  server_.reset();
  EXPECT_FALSE(client->read_message());
  EXPECT_FALSE(ControlClient::connect(path_));
}

}  // namespace
}  // namespace ostrel::lib
