// Fault rules: a status with a body, a delay, a connection cut mid-body, a body sent slowly.
#include <curl/curl.h>

#include <chrono>

#include "devdisk/fixture.h"

namespace ostrel::devdisk::testing {
namespace {

// Each test works on one 100000-byte file of 'z' bytes in the signed-in account's root; download
// holds its path.
class DevdiskFaultsTest : public DiskTest {
 protected:
  void SetUp() override {
    DiskTest::SetUp();
    http = std::make_unique<Http>(disk->url(), alice_token);
    file = disk->put_file(Tree::personal(alice), std::nullopt, "big.bin", std::string(100000, 'z'))
               .value()
               .node_id;
    download = "/api/v1/nodes/" + std::to_string(file) + "/download";
  }
  std::unique_ptr<Http> http;
  Id file = 0;
  std::string download;
};

TEST_F(DevdiskFaultsTest, StatusRuleAnswersTheNextMatchingRequestsOnly) {
  disk->add_fault({.method = "GET",
                   .path_glob = "/api/v1/nodes/*/download",
                   .action = FaultRule::Action::status,
                   .times = 2,
                   .status = 503,
                   .body = R"({"detail": "Сервер перегружен"})"});
  // A request the rule does not match leaves its two uses untouched.
  EXPECT_EQ(http->get("/api/v1/sync/changes?since=0").status, 200);  // path does not match
  for (int i = 0; i < 2; ++i) {
    auto hit = http->get(download);
    EXPECT_EQ(hit.status, 503);
    EXPECT_EQ(hit.json["detail"], "Сервер перегружен");
  }
  // The third download reaches the real handler because both uses are spent.
  EXPECT_EQ(http->get(download).status, 200);

  // An empty body stays empty; a method that does not match is left alone.
  disk->add_fault({.method = "POST", .path_glob = "/api/v1/folders", .status = 500});
  // The POST-only rule, given no action or times, lets this GET through and then answers the next
  // POST once with its bare status.
  EXPECT_EQ(http->get(download).status, 200);
  auto empty = http->post("/api/v1/folders", {{"name", "x"}});
  EXPECT_EQ(empty.status, 500);
  EXPECT_EQ(empty.body, "");
  // The rule fired once, so the retry reaches the real handler and creates the folder.
  EXPECT_EQ(http->post("/api/v1/folders", {{"name", "x"}}).status, 201);

  disk->add_fault({.path_glob = "*", .times = 5, .status = 500});
  // Clearing drops the rule's five unfired uses.
  disk->clear_faults();
  EXPECT_EQ(http->get(download).status, 200);
}

TEST_F(DevdiskFaultsTest, DelayHoldsTheReplyBack) {
  disk->add_fault(
      {.path_glob = "/api/v1/sync/changes", .action = FaultRule::Action::delay, .delay_ms = 1500});
  Http impatient(disk->url(), alice_token);
  // The arguments are seconds, then microseconds. This client gives up after 300 ms, well before
  // the 1500 ms hold, so wrap returns status -1.
  impatient.raw().set_read_timeout(0, 300'000);
  EXPECT_EQ(impatient.get("/api/v1/sync/changes?since=0").status, -1);
  // The fixture client's 10-second read timeout outlasts the 1500 ms hold.
  EXPECT_EQ(http->get("/api/v1/sync/changes?since=0").status, 200);
}

// libcurl write callback. It adds each chunk's length to the counter behind total and returns that
// length, since any other return makes libcurl abort the transfer.
std::size_t count_bytes(char*, std::size_t size, std::size_t count, void* total) noexcept {
  *static_cast<std::size_t*>(total) += size * count;
  return size * count;
}

TEST_F(DevdiskFaultsTest, CutLeavesTheClientWithATransportError) {
  disk->add_fault({.path_glob = "/api/v1/nodes/*/download",
                   .action = FaultRule::Action::cut,
                   .cut_after = 1000});
  // libcurl, as the desktop client uses it.
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  std::string url = disk->url() + download;
  std::string auth = "Authorization: Bearer " + alice_token;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  std::size_t received = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, count_bytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  // Bounds the transfer to 10 seconds, so a cut that hangs fails the test instead of stalling it.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  EXPECT_EQ(status, 200);
  // The headers and status arrived before the cut, so libcurl reports a partial transfer rather
  // than an HTTP error. By then exactly the 1000 bytes the rule allowed have arrived.
  EXPECT_EQ(code, CURLE_PARTIAL_FILE) << curl_easy_strerror(code);
  EXPECT_EQ(received, 1000u);

  // The rule is used up: the next download is whole.
  auto whole = http->get(download);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), 100000u);
}

TEST_F(DevdiskFaultsTest, SlowSendsTheWholeBodyInPiecesWithPauses) {
  disk->add_fault({.path_glob = "/api/v1/nodes/*/download",
                   .action = FaultRule::Action::slow,
                   .delay_ms = 200,
                   .piece_bytes = 30'000});
  // Four pieces: the last one arrives three pauses after the first.
  const auto started = std::chrono::steady_clock::now();
  // 30000-byte pieces split the 100000 bytes as 30000, 30000, 30000 and 10000.
  auto slow = http->get(download);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body, std::string(100000, 'z'));
  // Three 200 ms pauses give the 600 ms floor. There is no ceiling, so a slow host cannot fail the
  // test.
  EXPECT_GE(took, std::chrono::milliseconds(600));
}

TEST_F(DevdiskFaultsTest, CutOfAJsonReplyFailsTheRequest) {
  disk->add_fault(
      {.path_glob = "/api/v1/sync/changes", .action = FaultRule::Action::cut, .cut_after = 0});
  // Cutting a JSON reply at byte 0 leaves the client with no status. The rule is used once, so the
  // retry gets 200.
  EXPECT_EQ(http->get("/api/v1/sync/changes?since=0").status, -1);
  EXPECT_EQ(http->get("/api/v1/sync/changes?since=0").status, 200);
}

}  // namespace
}  // namespace ostrel::devdisk::testing
