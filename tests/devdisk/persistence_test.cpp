// State kept in a SQLite file survives a restart.
#include <unistd.h>

#include <filesystem>

#include "devdisk/fixture.h"

namespace ostrel::devdisk::testing {
namespace {

class DevdiskPersistenceTest : public DiskTest {
 protected:
  Options options() override {
    std::filesystem::create_directories(dir);
    Options o = DiskTest::options();
    o.data_file = dir + "/state.db";
    return o;
  }
  void TearDown() override {
    disk.reset();
    std::filesystem::remove_all(dir);
  }
  std::string dir =
      std::filesystem::temp_directory_path() / ("devdisk-test-" + std::to_string(::getpid()));
};

TEST_F(DevdiskPersistenceTest, RestartKeepsAccountsTreesTokensAndCursors) {
  Http http(disk->url(), alice_token);
  Id folder = http.post("/api/v1/folders", {{"name", "Документы"}}).json["id"].get<Id>();
  auto up = upload(http, {{"name", "a.txt"}, {"size", 5}, {"parent_id", folder}}, "hello");
  ASSERT_EQ(up.status, 200);
  std::int64_t cursor = changes(http, 0).json["cursor"].get<std::int64_t>();

  disk.reset();
  disk = std::move(Server::start(options()).value());
  Http again(disk->url(), alice_token);
  EXPECT_EQ(
      again.get("/api/v1/nodes/" + std::to_string(up.json["node"]["id"].get<Id>()) + "/download")
          .body,
      "hello");
  EXPECT_TRUE(changes(again, cursor).json["items"].empty());
  EXPECT_FALSE(login("alice@example.com").empty());

  // New ids and sequence numbers go on from where they were.
  Id next = again.post("/api/v1/folders", {{"name", "Новая"}}).json["id"].get<Id>();
  EXPECT_GT(next, up.json["node"]["id"].get<Id>());
  auto later = changes(again, cursor);
  ASSERT_EQ(later.json["items"].size(), 1u);
  EXPECT_EQ(later.json["items"][0]["id"], next);
}

class DevdiskLargePartsTest : public DevdiskPersistenceTest {
 protected:
  Options options() override {
    Options o = DevdiskPersistenceTest::options();
    o.part_size = 128 << 10;  // large parts are kept as files, small ones as rows
    return o;
  }
  std::string parts_folder() const { return dir + "/state.db-parts"; }
};

TEST_F(DevdiskLargePartsTest, UnfinishedUploadSurvivesARestartAndLeavesNoPartBehind) {
  const std::string content = std::string(128 << 10, 'a') + std::string(100, 'b');
  const nlohmann::json start = {
      {"name", "big.bin"}, {"size", content.size()}, {"sha256", sha256_hex(content)}};
  Http http(disk->url(), alice_token);
  auto started = http.post("/api/v1/uploads", start);
  ASSERT_EQ(started.status, 200) << started.body;
  ASSERT_EQ(started.json["parts"], 2);
  const std::string base = "/api/v1/uploads/" + started.json["id"].get<std::string>();
  ASSERT_EQ(http.put(base + "/parts/0", content.substr(0, 128 << 10)).status, 204);
  ASSERT_EQ(http.put(base + "/parts/1", content.substr(128 << 10)).status, 204);
  auto aborted = http.post("/api/v1/uploads", start);
  const std::string other = "/api/v1/uploads/" + aborted.json["id"].get<std::string>();
  ASSERT_EQ(http.put(other + "/parts/0", content.substr(0, 128 << 10)).status, 204);
  ASSERT_EQ(http.del(other).status, 204);

  disk.reset();
  disk = std::move(Server::start(options()).value());
  Http again(disk->url(), alice_token);
  auto done = again.post_empty(base + "/complete");
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(disk->content(done.json["node"]["id"].get<Id>()).value(), content);
  EXPECT_TRUE(std::filesystem::is_empty(parts_folder()));
}

// A database value holds at most a billion bytes: large contents are files beside the data file,
// small ones rows, and both read back the same through every reader, after a restart too.
TEST_F(DevdiskLargePartsTest, LargeContentsAreFilesThatStreamToEveryReader) {
  const std::string large = std::string(200 << 10, 'x') + "end";
  Http http(disk->url(), alice_token);
  auto big = upload(
      http, {{"name", "big.bin"}, {"size", large.size()}, {"sha256", sha256_hex(large)}}, large);
  ASSERT_EQ(big.status, 200) << big.body;
  ASSERT_EQ(upload(http, {{"name", "small.txt"}, {"size", 5}}, "small").status, 200);
  // A content whose hash does not match is refused and leaves nothing behind.
  auto wrong = upload(
      http, {{"name", "bad.bin"}, {"size", large.size()}, {"sha256", sha256_hex("x")}}, large);
  EXPECT_EQ(wrong.status, 400);
  // Larger than a database value may be.
  EXPECT_EQ(http.post("/api/v1/uploads", {{"name", "huge.bin"}, {"size", 3LL << 30}}).status, 200);
  const std::string contents = dir + "/state.db-contents";
  ASSERT_TRUE(std::filesystem::is_directory(contents));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(contents), {}), 1);

  disk.reset();
  disk = std::move(Server::start(options()).value());
  Http again(disk->url(), alice_token);
  const Id node = big.json["node"]["id"].get<Id>();
  const std::string download = "/api/v1/nodes/" + std::to_string(node) + "/download";
  EXPECT_EQ(again.get(download).body, large);
  EXPECT_EQ(disk->content(node).value(), large);
  // A fault still takes a streamed body as it takes any other.
  disk->add_fault({.path_glob = "/api/v1/nodes/*/download",
                   .action = FaultRule::Action::slow,
                   .piece_bytes = 50'000});
  EXPECT_EQ(again.get(download).body, large);
}

}  // namespace
}  // namespace ostrel::devdisk::testing
