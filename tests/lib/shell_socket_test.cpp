#include "lib/shell_socket.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "lib/shell_protocol.h"
#include "support/other_user.h"
#include "support/socket_peer.h"
#include "support/temp_dir.h"

namespace ostrel::lib {
namespace {

using namespace std::chrono_literals;
using engine::EntryRecord;
using engine::EntryTable;
using engine::Mark;
using engine::PathStates;
using engine::Tree;

// An extension as the socket sees it, able to misbehave.
class ShellPeer : public testing::SocketPeer {
 public:
  using SocketPeer::SocketPeer;

  // Asks for the states of `paths`.
  bool get(const std::vector<std::string>& paths) {
    std::string line = "GET";
    for (const std::string& path : paths) line += "\t" + escape_field(path);
    return send(line + "\n");
  }

  std::optional<std::string> read() { return read_line(); }

  // Reads the greeting; true when it is VERSION 1 and ROOT `root`.
  bool greeted(const std::string& root) {
    return read() == "VERSION\t1" && read() == "ROOT\t" + escape_field(root);
  }
};

EntryRecord file() { return EntryRecord{.node_id = 1, .kind = NodeKind::file}; }

class ShellSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (dir_.path() / "Ostrel").string();
    path_ = (dir_.path() / "shell.sock").string();
    states_.set_root(root_, false);
    states_.set_synced(Tree::personal,
                       EntryTable{{"a.txt", file()},
                                  {"docs", EntryRecord{.kind = NodeKind::folder}},
                                  {"docs/b.txt", file()}},
                       std::nullopt);
    start_server();
  }

  void start_server(std::chrono::milliseconds reply_timeout = kReplyTimeout) {
    server_.reset();
    auto server = ShellServer::start(path_, states_, reply_timeout);
    ASSERT_TRUE(server) << server.error().text;
    server_ = std::move(*server);
  }

  std::string at(const std::string& relative) const { return root_ + "/" + relative; }

  // A new peer asks for one synced path and is answered.
  bool still_answers() {
    ShellPeer probe(path_);
    return probe.connected() && probe.greeted(root_) && probe.get({at("a.txt")}) &&
           probe.read() == "STATE\tsynced\t" + at("a.txt");
  }

  testing::TempDir dir_;
  std::string root_;
  std::string path_;
  PathStates states_;
  std::unique_ptr<ShellServer> server_;
};

TEST_F(ShellSocketTest, TenThousandPathsAreAnsweredInOrder) {
  std::vector<std::string> paths;
  std::vector<std::string> expected;
  for (int i = 0; i < 10'000; ++i) {
    switch (i % 4) {
      case 0:
        paths.push_back(at("a.txt"));
        expected.push_back("synced");
        break;
      case 1:
        paths.push_back(at(fmt::format("docs/new-{}.txt", i)));
        expected.push_back("none");
        break;
      case 2:
        paths.push_back(at("docs"));
        expected.push_back("synced");
        break;
      default:
        paths.push_back(at(fmt::format("~${}.docx", i)));
        expected.push_back("ignored");
    }
  }
  ShellPeer peer(path_);
  ASSERT_TRUE(peer.connected());
  ASSERT_TRUE(peer.greeted(root_));
  ASSERT_TRUE(peer.get(paths));
  for (size_t i = 0; i < paths.size(); ++i) {
    ASSERT_EQ(peer.read(), fmt::format("STATE\t{}\t{}", expected[i], paths[i])) << i;
  }
}

TEST_F(ShellSocketTest, PathsKeepTheirBytesAndTheirEscapes) {
  const std::vector<std::string> names = {"back\\slash.txt", "tab\tname.txt", "new\nline.txt",
                                          "cr\rname.txt", "двоеточие: и пробел.txt"};
  EntryTable entries;
  for (const std::string& name : names) entries.add(name, file());
  entries.seal();
  states_.set_synced(Tree::personal, entries, std::nullopt);
  ShellPeer peer(path_);
  ASSERT_TRUE(peer.greeted(root_));
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(at(name));
  ASSERT_TRUE(peer.get(paths));
  EXPECT_EQ(peer.read(), "STATE\tsynced\t" + root_ + "/back\\\\slash.txt");
  EXPECT_EQ(peer.read(), "STATE\tsynced\t" + root_ + "/tab\\tname.txt");
  EXPECT_EQ(peer.read(), "STATE\tsynced\t" + root_ + "/new\\nline.txt");
  EXPECT_EQ(peer.read(), "STATE\tsynced\t" + root_ + "/cr\\rname.txt");
  EXPECT_EQ(peer.read(), "STATE\tsynced\t" + root_ + "/двоеточие: и пробел.txt");
}

TEST_F(ShellSocketTest, AChangeIsPushedForThePathsAskedOnly) {
  ShellPeer asking(path_);
  ShellPeer other(path_);
  ASSERT_TRUE(asking.greeted(root_));
  ASSERT_TRUE(other.greeted(root_));
  ASSERT_TRUE(asking.get({at("docs"), at("docs/b.txt")}));
  ASSERT_EQ(asking.read(), "STATE\tsynced\t" + at("docs"));
  ASSERT_EQ(asking.read(), "STATE\tsynced\t" + at("docs/b.txt"));
  ASSERT_TRUE(other.get({at("a.txt")}));
  ASSERT_EQ(other.read(), "STATE\tsynced\t" + at("a.txt"));

  states_.add_mark("docs/b.txt", Mark::syncing);
  std::vector<std::string> pushed = {*asking.read(), *asking.read()};
  std::sort(pushed.begin(), pushed.end());
  EXPECT_EQ(pushed, (std::vector<std::string>{"STATE\tsyncing\t" + at("docs"),
                                              "STATE\tsyncing\t" + at("docs/b.txt")}));
  states_.remove_mark("docs/b.txt", Mark::syncing, true);
  pushed = {*asking.read(), *asking.read()};
  std::sort(pushed.begin(), pushed.end());
  EXPECT_EQ(pushed, (std::vector<std::string>{"STATE\tsynced\t" + at("docs"),
                                              "STATE\tsynced\t" + at("docs/b.txt")}));
  EXPECT_TRUE(other.quiet_for(300ms));
}

TEST_F(ShellSocketTest, PauseSendsRootToEveryConnectionAndTheyAskAgain) {
  ShellPeer first(path_);
  ShellPeer second(path_);
  ASSERT_TRUE(first.greeted(root_));
  ASSERT_TRUE(second.greeted(root_));
  states_.set_root(root_, true);
  EXPECT_EQ(first.read(), "ROOT\t" + root_);
  EXPECT_EQ(second.read(), "ROOT\t" + root_);
  ASSERT_TRUE(first.get({at("a.txt")}));
  EXPECT_EQ(first.read(), "STATE\tpaused\t" + at("a.txt"));

  states_.set_root(std::nullopt, false);
  EXPECT_EQ(first.read(), "ROOT\t");
  EXPECT_EQ(second.read(), "ROOT\t");
  ASSERT_TRUE(second.get({at("a.txt")}));
  EXPECT_EQ(second.read(), "STATE\tnone\t" + at("a.txt"));
}

TEST_F(ShellSocketTest, AnOverLongLineClosesThatConnectionOnly) {
  ShellPeer talker(path_);
  ASSERT_TRUE(talker.greeted(root_));
  const std::string line = "GET\t" + std::string(kMaxRequestLine + 1 - 4, 'x') + "\n";
  ASSERT_EQ(line.size(), kMaxRequestLine + 2);
  talker.send(line);
  EXPECT_TRUE(talker.drain_until_closed());
  EXPECT_TRUE(still_answers());
}

TEST_F(ShellSocketTest, APeerThatNeverReadsIsCutOffAndOthersAreAnswered) {
  start_server(500ms);
  ShellPeer sleeper(path_);
  ASSERT_TRUE(sleeper.connected());
  // One line within the limit whose answer is far larger than any socket buffer holds.
  const std::vector<std::string> paths(4'000, at(std::string(200, 'p')));
  ASSERT_TRUE(sleeper.get(paths));
  EXPECT_TRUE(still_answers());
  EXPECT_TRUE(sleeper.hung_up_within(5s));
  EXPECT_TRUE(still_answers());
}

TEST_F(ShellSocketTest, APeerOfAnotherUserIsTurnedAway) {
  if (!ostrel::testing::can_act_as_other_user()) GTEST_SKIP() << "needs root";
  // Only the peer check stands in the way: the folder and the socket are opened to everyone.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  const std::string path = path_;
  const int refused = ostrel::testing::errno_as_other_user([&] {
    ShellPeer stranger(path);
    if (!stranger.connected()) return -1;
    // Turned away: the line closes without a greeting.
    if (stranger.read()) {
      errno = EPROTO;
      return -1;
    }
    return 0;
  });
  EXPECT_EQ(refused, 0);
  EXPECT_TRUE(still_answers());
}

TEST(ShellServerStart, ASecondServerIsRefusedAndTheFolderIsPrivate) {
  testing::TempDir dir;
  const char* was = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> runtime = was ? std::optional<std::string>(was) : std::nullopt;
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1), 0);
  const auto path = shell_socket_path();
  if (runtime) {
    ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, (dir.path() / "ostrel" / "shell.sock").string());
  PathStates states;
  auto first = ShellServer::start(*path, states);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(ostrel::testing::mode_of(dir.path() / "ostrel"), "700");
  EXPECT_EQ(ostrel::testing::mode_of(*path), "600");
  PathStates other;
  auto second = ShellServer::start(*path, other);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().text.find("уже запущен"), std::string::npos) << second.error().text;
}

}  // namespace
}  // namespace ostrel::lib
