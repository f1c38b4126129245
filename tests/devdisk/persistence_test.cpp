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

}  // namespace
}  // namespace ostrel::devdisk::testing
