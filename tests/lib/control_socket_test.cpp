#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "lib/control_socket.h"
#include "support/socket_peer.h"
#include "support/temp_dir.h"

namespace ostrel::lib {
namespace {

using namespace std::chrono_literals;

// A control socket client that can misbehave.
class RawClient : public testing::SocketPeer {
 public:
  using SocketPeer::SocketPeer;

  // The next line as JSON; nullopt when the server closed or said nothing in time.
  std::optional<Json> read() {
    std::optional<std::string> line = read_line();
    if (!line) return std::nullopt;
    return Json::parse(*line, nullptr, false);
  }

  std::optional<Json> request(const Json& message) {
    if (!send(message.dump() + "\n")) return std::nullopt;
    return read();
  }
};

Json echo(const std::string& text) { return {{"cmd", "echo"}, {"args", {{"text", text}}}}; }

size_t count_entries(const char* folder) {
  auto entries = std::filesystem::directory_iterator(folder);
  return static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

size_t count_memory_maps() {
  std::ifstream maps("/proc/self/maps");
  return static_cast<size_t>(
      std::count(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>(), '\n'));
}

// A socket file left behind by a process that is gone.
void leave_stale_socket(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

class ControlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher_.add({"echo", {{"text", ArgType::String}}, Runs::Sync, [](const Args& args) {
                       return CommandResult(Json(args.str("text")));
                     }});
    dispatcher_.add({"open_folder", {}, Runs::Sync, [](const Args&) {
                       return CommandResult(tl::unexpected(std::string("Папка не выбрана")));
                     }});
    dispatcher_.add({"coded", {}, Runs::Sync, [](const Args&) {
                       return CommandResult(tl::unexpected(Rejection("Закрыто", "closed")));
                     }});
    // Far more than any socket buffer holds, so a reader that stops reading stalls it.
    dispatcher_.add({"big", {}, Runs::Async, [](const Args&) {
                       return CommandResult(Json(std::string(4 << 20, 'x')));
                     }});
    dispatcher_.add({"mark", {}, Runs::Sync, [this](const Args&) {
                       ++marks_;
                       return CommandResult(Json(nullptr));
                     }});
    path_ = (dir_.path() / "control.sock").string();
    start_server();
  }

  void start_server(std::chrono::milliseconds reply_timeout = kReplyTimeout,
                    std::chrono::milliseconds request_timeout = kRequestTimeout) {
    server_.reset();
    auto server = ControlServer::start(path_, dispatcher_, reply_timeout, request_timeout);
    ASSERT_TRUE(server) << server.error().text;
    server_ = std::move(*server);
  }

  bool still_serves() {
    RawClient probe(path_);
    return probe.connected() && probe.request(echo("жив")) == Json{{"ok", "жив"}};
  }

  testing::TempDir dir_;
  CommandDispatcher dispatcher_;
  std::string path_;
  std::unique_ptr<ControlServer> server_;
  std::atomic<int> marks_ = 0;
};

TEST_F(ControlSocketTest, AnswersCommandsLineByLine) {
  auto client = ControlClient::connect(path_);
  ASSERT_TRUE(client) << client.error().text;
  EXPECT_EQ(client->request(echo("привет")).value(), (Json{{"ok", "привет"}}));
  EXPECT_EQ(client->request({{"cmd", "open_folder"}}).value(), (Json{{"err", "Папка не выбрана"}}));
  Json bad = client->request({{"cmd", "echo"}, {"args", {{"text", 5}}}}).value();
  EXPECT_TRUE(bad["err"].is_string());
  Json garbage = client->request("not an object").value();
  EXPECT_TRUE(garbage["err"].is_string());
  Json unknown = client->request({{"cmd", "no_such_command"}}).value();
  EXPECT_TRUE(unknown["err"].is_string());
}

TEST_F(ControlSocketTest, ACodedRefusalCarriesItsCodeBesideItsText) {
  auto client = ControlClient::connect(path_);
  ASSERT_TRUE(client) << client.error().text;
  EXPECT_EQ(client->request({{"cmd", "coded"}}).value(),
            (Json{{"err", "Закрыто"}, {"code", "closed"}}));
  EXPECT_EQ(client->request({{"cmd", "open_folder"}}).value(), (Json{{"err", "Папка не выбрана"}}));
}

TEST_F(ControlSocketTest, PipelinedRequestsAreAnsweredInOrder) {
  RawClient client(path_);
  ASSERT_TRUE(client.connected());
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += echo(std::to_string(i)).dump() + "\n";
  lines += "{\"cmd\": \"open_folder\"}\n";
  ASSERT_TRUE(client.send(lines));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(client.read(), (Json{{"ok", std::to_string(i)}}));
  EXPECT_EQ(client.read(), (Json{{"err", "Папка не выбрана"}}));
}

TEST_F(ControlSocketTest, OddLinesAreAnsweredWithAnError) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  for (const std::string& line : {std::string(), std::string("{\"cmd\": 5}"), deep}) {
    RawClient client(path_);
    ASSERT_TRUE(client.send(line + "\n"));
    auto answer = client.read();
    ASSERT_TRUE(answer) << line.substr(0, 20);
    EXPECT_TRUE((*answer)["err"].is_string()) << line.substr(0, 20);
  }
  EXPECT_TRUE(still_serves());
}

// Copying or printing a value recurses once per level: a deep request must be turned
// away before anything walks it.
TEST_F(ControlSocketTest, DeeplyNestedArgumentsAreRefusedAndTheServerGoesOn) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  RawClient client(path_);
  auto answer =
      client.request(Json::parse("{\"cmd\": \"echo\", \"args\": {\"text\": \"a\", \"x\": 0}}"));
  ASSERT_EQ(answer, (Json{{"ok", "a"}}));
  ASSERT_TRUE(
      client.send("{\"cmd\": \"echo\", \"args\": {\"text\": \"a\", \"x\": " + deep + "}}\n"));
  answer = client.read();
  ASSERT_TRUE(answer) << "no answer: the server fell over";
  EXPECT_EQ(*answer,
            (Json{{"err", fmt::format("Слишком глубокая вложенность запроса: больше {} уровней",
                                      kMaxRequestNesting)}}));
  // Nesting up to the bound is an ordinary request.
  std::string nested = "0";
  for (size_t level = 2; level < kMaxRequestNesting; ++level) nested = "[" + nested + "]";
  ASSERT_TRUE(
      client.send("{\"cmd\": \"echo\", \"args\": {\"text\": \"b\", \"x\": " + nested + "}}\n"));
  EXPECT_EQ(client.read(), (Json{{"ok", "b"}}));
  EXPECT_TRUE(still_serves());
}

// Connections that never send a request: a full table of them keeps nobody out, and
// each is closed after a while; a subscriber, which only listens, stays.
TEST_F(ControlSocketTest, IdleConnectionsNeitherStayNorLockOthersOut) {
  start_server(kReplyTimeout, 60s);  // nothing below may pass by waiting for the limit
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 70; ++i) {
    idle.push_back(std::make_unique<RawClient>(path_));
    if (i % 2 == 1) {
      ASSERT_TRUE(idle.back()->send("{\"cmd\": \"ec"));  // half a line
    }
  }
  auto client = ControlClient::connect(path_);
  ASSERT_TRUE(client) << client.error().text;
  EXPECT_EQ(client->request(echo("пробился")).value(), (Json{{"ok", "пробился"}}));
  idle.clear();

  start_server(kReplyTimeout, 300ms);
  RawClient silent(path_);
  RawClient half(path_);
  ASSERT_TRUE(half.send("{\"cmd\": "));
  RawClient answered(path_);
  ASSERT_EQ(answered.request(echo("a")), (Json{{"ok", "a"}}));
  RawClient listener(path_);
  ASSERT_EQ(listener.request({{"cmd", "subscribe"}}), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(silent.hung_up_within(10s)) << "a connection that never sent a request is kept";
  EXPECT_TRUE(half.hung_up_within(10s)) << "half a request is waited for forever";
  EXPECT_TRUE(answered.hung_up_within(10s)) << "a connection idle after its answer is kept";
  std::this_thread::sleep_for(600ms);
  server_->emit("status", {{"state", "idle"}});
  EXPECT_EQ(listener.read(), (Json{{"event", "status"}, {"payload", {{"state", "idle"}}}}));
  EXPECT_TRUE(still_serves());
}

// E.g. a script that writes a command and does not wait for the answer.
TEST_F(ControlSocketTest, ARequestLeftByAClientThatHungUpStillRuns) {
  {
    RawClient client(path_);
    ASSERT_TRUE(client.send("{\"cmd\": \"mark\"}\n"));
  }
  for (int i = 0; i < 1000 && marks_ == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(marks_, 1);
  EXPECT_TRUE(still_serves());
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
  EXPECT_EQ(other->request(echo("x")).value(), (Json{{"ok", "x"}}));
  // A subscriber may still send commands; the reply comes in line with the events.
  EXPECT_EQ(listener->request(echo("y")).value(), (Json{{"ok", "y"}}));
}

TEST_F(ControlSocketTest, ClientSeesTheServerGoAway) {
  auto client = ControlClient::connect(path_);
  ASSERT_TRUE(client);
  server_.reset();
  EXPECT_FALSE(client->read_message());
  EXPECT_FALSE(ControlClient::connect(path_));
}

// Connections are served without a thread of their own, so neither many at once
// nor many thousands one after another wear the process down.
TEST_F(ControlSocketTest, ManyConnectionsLeaveTheThreadCountFlat) {
  ASSERT_TRUE(still_serves());
  const size_t threads_before = count_entries("/proc/self/task");
  const size_t maps_before = count_memory_maps();

  {
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 50; ++i) {
      open.push_back(std::make_unique<RawClient>(path_));
      ASSERT_EQ(open.back()->request(echo("a")), (Json{{"ok", "a"}}));
    }
    EXPECT_LE(count_entries("/proc/self/task"), threads_before + 2)
        << "50 open connections, and the thread count followed them";
  }
  for (int i = 0; i < 5000; ++i) {
    RawClient client(path_);
    ASSERT_EQ(client.request(echo("b")), (Json{{"ok", "b"}})) << "connection " << i;
  }

  EXPECT_TRUE(still_serves());
  EXPECT_LE(count_entries("/proc/self/task"), threads_before + 2);
  // A finished but unjoined thread keeps its stack mapped; 5000 of them show here.
  EXPECT_LE(count_memory_maps(), maps_before + 200);
}

// A client that stops reading in the middle of a long reply, and a subscriber that
// never reads its events: the events keep flowing to the others, other clients get
// their replies, and the two are cut off once they have made no progress in time.
TEST_F(ControlSocketTest, AReaderThatStopsHoldsNobodyUp) {
  start_server(60s);  // long enough that nothing below can pass by waiting for the cut-off
  RawClient stuck(path_);
  ASSERT_TRUE(stuck.send("{\"cmd\": \"big\"}\n"));
  ASSERT_TRUE(stuck.readable_within(10s)) << "the long reply never started";
  RawClient deaf(path_);
  ASSERT_EQ(deaf.request({{"cmd", "subscribe"}}), (Json{{"ok", nullptr}}))
      << "another connection waits on the client that does not read";
  RawClient listener(path_);
  ASSERT_EQ(listener.request({{"cmd", "subscribe"}}), (Json{{"ok", nullptr}}));

  const Json payload = {{"detail", std::string(1000, 'y')}};
  auto emitting = std::async(std::launch::async, [&] {
    for (int i = 0; i < 2000; ++i) {
      server_->emit("status", payload);
      // A subscriber that reads keeps up; it takes each event as it comes.
      if (auto event = listener.read(); !event || (*event)["payload"] != payload) return false;
    }
    return true;
  });
  bool emitted = emitting.wait_for(20s) == std::future_status::ready;
  if (!emitted) stuck.drain_until_closed();  // unblocks an old-style server so the test ends
  ASSERT_TRUE(emitted) << "emit waited on a client that does not read";
  EXPECT_TRUE(emitting.get()) << "the reading subscriber missed events";
  EXPECT_TRUE(still_serves());

  // With a short limit the same two are cut off, and the server goes on.
  start_server(300ms);
  RawClient stuck_again(path_);
  ASSERT_TRUE(stuck_again.send("{\"cmd\": \"big\"}\n"));
  RawClient deaf_again(path_);
  ASSERT_EQ(deaf_again.request({{"cmd", "subscribe"}}), (Json{{"ok", nullptr}}));
  for (int i = 0; i < 2000; ++i) server_->emit("status", payload);
  EXPECT_TRUE(stuck_again.hung_up_within(10s)) << "a reply nobody reads is kept forever";
  EXPECT_TRUE(deaf_again.hung_up_within(10s)) << "events nobody reads are kept forever";
  EXPECT_TRUE(still_serves());
}

TEST_F(ControlSocketTest, OverLongRequestLineIsRefusedAndTheServerGoesOn) {
  const std::string long_text(kMaxRequestLine, 'z');
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"a well-formed request over the limit", echo(long_text).dump() + "\n"},
      {"a line that never ends", long_text + long_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(path_);
    // The server may stop reading once it has answered; the rest need not go through.
    client.send(c.data);
    auto reply = client.read();
    ASSERT_TRUE(reply) << "no answer";
    ASSERT_TRUE((*reply)["err"].is_string()) << reply->dump().substr(0, 200);
    EXPECT_NE((*reply)["err"].get<std::string>().find("МиБ"), std::string::npos) << (*reply)["err"];
    EXPECT_TRUE(client.drain_until_closed());
    EXPECT_TRUE(still_serves());
  }
  // Just under the limit is an ordinary request.
  RawClient client(path_);
  std::string text(kMaxRequestLine - 100, 'q');
  EXPECT_EQ(client.request(echo(text)), (Json{{"ok", text}}));
}

TEST_F(ControlSocketTest, SecondServerIsRefusedWhileTheFirstAnswers) {
  auto second = ControlServer::start(path_, dispatcher_);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().text.find("уже запущен"), std::string::npos) << second.error().text;
  EXPECT_TRUE(still_serves());
}

TEST(ControlServerStart, ReplacesOnlyAStaleSocket) {
  testing::TempDir dir;
  CommandDispatcher dispatcher;
  dispatcher.add({"echo", {{"text", ArgType::String}}, Runs::Sync, [](const Args& args) {
                    return CommandResult(Json(args.str("text")));
                  }});
  const std::string path = (dir.path() / "control.sock").string();

  leave_stale_socket(path);
  {
    auto server = ControlServer::start(path, dispatcher);
    ASSERT_TRUE(server) << server.error().text;
    RawClient client(path);
    EXPECT_EQ(client.request(echo("новый")), (Json{{"ok", "новый"}}));
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "the socket outlived its server";

  // Something that is not a socket is not ours to remove.
  std::ofstream(path) << "не сокет";
  auto refused = ControlServer::start(path, dispatcher);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(count_entries(dir.str().c_str()), 1u) << "a temporary socket was left beside it";
}

}  // namespace
}  // namespace ostrel::lib
