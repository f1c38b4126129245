// Chunked uploads: parts, completion checks, versions and the conflict rules.
#include <thread>

#include "devdisk/fixture.h"

namespace ostrel::devdisk::testing {
namespace {

// Fixture giving each test an Http client signed in as the seeded account.
class DevdiskUploadsTest : public DiskTest {
 protected:
  void SetUp() override {
    DiskTest::SetUp();
    http = std::make_unique<Http>(disk->url(), alice_token);
  }
  // Body for starting an upload: size and SHA-256 come from the content, a null parent puts the
  // file at the top of the personal tree, a null base version and if_absent false mean no conflict
  // check against an earlier version.
  nlohmann::json start(const std::string& name, const std::string& content) {
    return {{"name", name},
            {"size", content.size()},
            {"parent_id", nullptr},
            {"sha256", sha256_hex(content)},
            {"base_version_id", nullptr},
            {"if_absent", false}};
  }
  // Created in SetUp, once the server from DiskTest::SetUp has a URL.
  std::unique_ptr<Http> http;
};

TEST_F(DevdiskUploadsTest, PartsMakeANewFileThenANewVersion) {
  auto started = http->post("/api/v1/uploads", start("a.txt", "hello world"));
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_TRUE(started.json["id"].is_string());
  // With 4-byte parts, "hello world" (11 bytes) splits into ceil(11/4) = 3 parts of 4, 4 and 3
  // bytes.
  EXPECT_EQ(started.json["part_bytes"], 4);
  EXPECT_EQ(started.json["parts"], 3);

  // This upload is left unfinished; the helper below starts a second one and completes it, and the
  // first does not get in its way.
  auto done = upload(*http, start("a.txt", "hello world"), "hello world");
  ASSERT_EQ(done.status, 200) << done.body;
  Id node = done.json["node"]["id"].get<Id>();
  Id v1 = done.json["version_id"].get<Id>();
  EXPECT_EQ(disk->content(node).value(), "hello world");

  auto next = upload(*http, start("a.txt", "bye"), "bye");
  ASSERT_EQ(next.status, 200) << next.body;
  // The same name in the same folder adds a version to the existing node instead of making a
  // second node.
  EXPECT_EQ(next.json["node"]["id"], node);
  EXPECT_GT(next.json["version_id"].get<Id>(), v1);
  EXPECT_EQ(disk->versions(node).value().size(), 2u);
  // The first version stays readable by its id after the second becomes current.
  EXPECT_EQ(disk->content(node, v1).value(), "hello world");
  EXPECT_EQ(disk->content(node).value(), "bye");
}

TEST_F(DevdiskUploadsTest, EmptyFileHasNoParts) {
  auto started = http->post("/api/v1/uploads", start("empty", ""));
  ASSERT_EQ(started.status, 200);
  // Zero bytes give zero parts, so completion needs no PUT before it.
  EXPECT_EQ(started.json["parts"], 0);
  auto done =
      http->post_empty("/api/v1/uploads/" + started.json["id"].get<std::string>() + "/complete");
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(disk->node(done.json["node"]["id"].get<Id>()).value()->size, 0);
}

TEST_F(DevdiskUploadsTest, PartsAndCompletionAreChecked) {
  auto started = http->post("/api/v1/uploads", start("a.txt", "hello world"));
  std::string base = "/api/v1/uploads/" + started.json["id"].get<std::string>();
  EXPECT_EQ(http->put(base + "/parts/0", "hel").status, 400);   // short full part
  EXPECT_EQ(http->put(base + "/parts/2", "rld!").status, 400);  // last part too long
  EXPECT_EQ(http->put(base + "/parts/3", "").status, 400);      // beyond the announced parts
  EXPECT_EQ(http->put(base + "/parts/0", "hell").status, 204);
  EXPECT_EQ(http->put(base + "/parts/2", "rld").status, 204);
  // Parts 0 and 2 are in but part 1 is not, so completion is refused.
  auto missing = http->post_empty(base + "/complete");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json["detail"], "Загружены не все части файла");

  // All parts there, but not the content the hash announced.
  EXPECT_EQ(http->put(base + "/parts/1", "O WO").status, 204);
  // The parts now read "hellO WOrld" while the hash was taken of "hello world", so the check
  // fails.
  auto mismatch = http->post_empty(base + "/complete");
  EXPECT_EQ(mismatch.status, 400);
  EXPECT_EQ(mismatch.json["detail"], "Контрольная сумма не совпадает с содержимым");
  // A refused completion creates no file.
  EXPECT_FALSE(disk->find_path(Tree::personal(alice), "a.txt").value());

  // A part sent again replaces the earlier one.
  EXPECT_EQ(http->put(base + "/parts/1", "o wo").status, 204);
  EXPECT_EQ(http->post_empty(base + "/complete").status, 200);
  EXPECT_EQ(http->post_empty(base + "/complete").status, 404);  // gone once completed
}

TEST_F(DevdiskUploadsTest, ConflictRulesAnswer409WithDetail) {
  // Makes "doc" with a first version whose id the later starts name as their base.
  auto first = upload(*http, start("doc", "v1"), "v1");
  ASSERT_EQ(first.status, 200);
  Id v1 = first.json["version_id"].get<Id>();

  auto absent = start("doc", "other");
  absent["if_absent"] = true;
  auto refused = http->post("/api/v1/uploads", absent);
  // if_absent refuses to start when the name is already taken, before any part is sent.
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.json["detail"], "Файл «doc» уже есть на диске");

  auto based = start("doc", "v2");
  based["base_version_id"] = v1;
  // A base that matches the current version lets the upload through.
  ASSERT_EQ(upload(*http, based, "v2").status, 200);
  // v1 is stale now.
  auto stale = http->post("/api/v1/uploads", based);
  // The same base is now one version behind, so starting again is refused.
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json["detail"], "Файл «doc» изменился на диске: версия устарела");

  ASSERT_TRUE(disk->make_folder(Tree::personal(alice), std::nullopt, "dir"));
  auto over_folder = http->post("/api/v1/uploads", start("dir", "x"));
  // A file cannot be put where a folder of that name already is.
  EXPECT_EQ(over_folder.status, 409);
  EXPECT_EQ(over_folder.json["detail"], "Здесь уже есть папка «dir»");
}

TEST_F(DevdiskUploadsTest, ChangesDuringTheUploadAreCheckedAtCompletion) {
  Id current = upload(*http, start("doc", "v1"), "v1").json["version_id"].get<Id>();
  // Counters start from zero here, so the counts checked at the end cover only this test's
  // requests.
  disk->reset_counters();
  auto based = start("doc", "mine");
  based["base_version_id"] = current;
  auto started = http->post("/api/v1/uploads", based);
  ASSERT_EQ(started.status, 200);
  std::string base = "/api/v1/uploads/" + started.json["id"].get<std::string>();
  ASSERT_EQ(http->put(base + "/parts/0", "mine").status, 204);

  // Another device writes a new version meanwhile.
  ASSERT_TRUE(disk->put_file(Tree::personal(alice), std::nullopt, "doc", "theirs"));
  // The base matched at start, but the version check runs again at completion and now fails.
  auto done = http->post_empty(base + "/complete");
  EXPECT_EQ(done.status, 409);
  EXPECT_TRUE(done.json["detail"].is_string());
  // A refused completion leaves the upload in place; it has to be deleted, and after that its
  // parts are not found.
  EXPECT_EQ(http->del(base).status, 204);
  EXPECT_EQ(http->put(base + "/parts/0", "mine").status, 404);
  EXPECT_EQ(disk->request_count("DELETE /uploads/{}"), 1);
  // Two PUTs, the accepted one and the one refused after deletion, since the 404 is counted too.
  EXPECT_EQ(disk->request_count("PUT /uploads/{}/parts/{}"), 2);
}

TEST_F(DevdiskUploadsTest, UploadsBelongToTheirAccount) {
  auto started = http->post("/api/v1/uploads", start("a", "abcd"));
  make_account("bob@example.com");
  Http bob(disk->url(), login("bob@example.com"));
  std::string base = "/api/v1/uploads/" + started.json["id"].get<std::string>();
  // Another account cannot reach the upload: 404 for both part and delete, while the owner's PUT
  // still succeeds.
  EXPECT_EQ(bob.put(base + "/parts/0", "abcd").status, 404);
  EXPECT_EQ(bob.del(base).status, 404);
  EXPECT_EQ(http->put(base + "/parts/0", "abcd").status, 204);
}

// Four devices each upload five distinct names concurrently, 4 × 5 = 20 files, every one expected
// exactly once at the top level with its own content.
TEST_F(DevdiskUploadsTest, ParallelDevicesAllLandOnce) {
  constexpr int kDevices = 4;
  constexpr int kFiles = 5;
  std::vector<std::string> tokens;
  for (int d = 0; d < kDevices; ++d) tokens.push_back(login("alice@example.com"));
  std::vector<std::thread> devices;
  // Atomic because every thread increments it.
  std::atomic<int> failures{0};
  for (int d = 0; d < kDevices; ++d) {
    // Each thread builds its own Http from its own token, so no client is shared between threads.
    devices.emplace_back([&, d] {
      Http device(disk->url(), tokens[d]);
      for (int f = 0; f < kFiles; ++f) {
        std::string name = "d" + std::to_string(d) + "-" + std::to_string(f);
        if (upload(device, start(name, name + " content"), name + " content").status != 200) {
          ++failures;
        }
      }
    });
  }
  // All threads are joined before the counter and the tree are read.
  for (auto& device : devices) device.join();
  EXPECT_EQ(failures, 0);
  auto top = disk->children(Tree::personal(alice), std::nullopt).value();
  EXPECT_EQ(top.size(), static_cast<std::size_t>(kDevices * kFiles));
  for (const auto& node : top) EXPECT_EQ(disk->content(node.id).value(), node.name + " content");
}

}  // namespace
}  // namespace ostrel::devdisk::testing
