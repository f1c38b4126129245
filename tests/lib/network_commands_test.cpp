/*
 * Tests the set_network and network_state commands, which choose a proxy and speed limits, using a
 * loopback proxy and the fixture's disk server. NetworkTest builds the targets from the app
 * fixture's state database, proxy holder, proxy password store and bandwidth limiter. Each command
 * therefore acts on the same objects the signed-in client reads on its next request.
 * LimitedTransferTest adds a 256 KiB file and upload and download helpers, so the limiter's
 * granted counters can be checked against the bytes moved. Several tests replace app and call
 * start() to check what is restored from the stored settings.
 */
#include "lib/network_commands.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/feeds.h"
#include "api/nodes.h"
#include "base/sha256.h"
#include "app_fixture.h"
#include "lib/sign_in.h"
#include "support/closed_port.h"
#include "support/files.h"
#include "support/loopback_proxy.h"

namespace ostrel::lib {
namespace {

using ostrel::testing::LoopbackProxy;
using testing::SignInTest;

// Used both to configure each LoopbackProxy and as the client's password; the restart test then
// searches the state database files and the answer for it, so it must occur nowhere else.
constexpr const char* kProxyPassword = "прокси-пароль-7c1e";

// The user ivan is the one each LoopbackProxy here is built to expect. A nullopt password leaves
// the key out, so the stored password is kept, while an empty string clears it, as the restart
// test shows.
Json manual(const char* kind, int port, std::optional<std::string> password) {
  Json proxy{
      {"mode", "manual"}, {"kind", kind}, {"host", "127.0.0.1"}, {"port", port}, {"user", "ivan"}};
  if (password) proxy["password"] = *password;
  return proxy;
}

// A command's answer with its keys in any order.
nlohmann::json unordered(const CommandResult& result) {
  // Going through dump and parse lets a parsed literal compare equal whatever the key order. An
  // error becomes its text as a JSON string, so a failure shows in the mismatch instead of
  // throwing.
  return result ? nlohmann::json::parse(result->dump()) : nlohmann::json(result.error().text);
}

class NetworkTest : public SignInTest {
 protected:
  // proxy_passwords is a store apart from `passwords`, which receives the device token on sign-in;
  // one test checks that the latter stays empty.
  NetworkTargets targets() {
    return {app.services->state_db(), *app.proxy, &proxy_passwords, *app.bandwidth};
  }
  // A null part is left as it is. set changes only the proxy and set_limits only the limits, while
  // both null is refused.
  CommandResult set(const Json& proxy) { return set_network(targets(), proxy, nullptr); }
  CommandResult set_limits(const Json& limits) { return set_network(targets(), nullptr, limits); }
  CommandResult state() { return network_state(*app.proxy, *app.bandwidth); }
  // Passes the app's HTTP settings, so the login request takes the configured proxy just as later
  // client calls do.
  CommandResult sign_in_alice() {
    return login(app, {disk->url(), "alice@example.com", "alice-pass", {}}, "pc", app.http);
  }
};

// Each kind gets a fresh proxy and cleared disk counters, so passed() == 2 counts exactly the
// login and one sync. The logout at the end lets the next kind sign in again.
TEST_F(NetworkTest, SignInAndSyncGoThroughAManualProxyOfEitherKind) {
  for (const char* kind : {"http", "socks5"}) {
    SCOPED_TRACE(kind);
    LoopbackProxy proxy(
        std::string(kind) == "http" ? LoopbackProxy::Kind::http : LoopbackProxy::Kind::socks5,
        "ivan", kProxyPassword);
    disk->reset_counters();
    ASSERT_TRUE(set(manual(kind, proxy.port(), kProxyPassword)));

    ASSERT_EQ(sign_in_alice(), CommandResult(Json(nullptr)));
    auto client = app.services->current_client().clone();
    ASSERT_TRUE(client);
    ASSERT_TRUE(api::sync_changes(*client, 0));

    EXPECT_EQ(disk->request_count("POST /devices/login"), 1);
    EXPECT_EQ(disk->request_count("GET /sync/changes"), 1);
    // Two requests passed and none were refused, matching the two that disk saw, so neither call
    // went direct.
    EXPECT_EQ(proxy.passed(), 2);
    EXPECT_EQ(proxy.refused(), 0);
    ASSERT_EQ(logout(app), CommandResult(Json(nullptr)));
  }
}

// A wrong password is refused by the proxy and reported with kProxyRefusedText. A port with no
// listener is reported with its host and port. In neither case does the client fall back to a
// direct connection: disk records no request, and since sign-in failed, no device token is
// written.
TEST_F(NetworkTest, AWrongPasswordOrAMissingProxyIsToldAndNothingGoesDirect) {
  LoopbackProxy proxy(LoopbackProxy::Kind::http, "ivan", kProxyPassword);
  ASSERT_TRUE(set(manual("http", proxy.port(), "не тот")));
  const auto refused = sign_in_alice();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find(api::kProxyRefusedText), std::string::npos)
      << refused.error().text;
  EXPECT_EQ(proxy.refused(), 1);

  const int port = ostrel::testing::closed_port();
  ASSERT_TRUE(set(manual("socks5", port, std::nullopt)));
  const auto unreachable = sign_in_alice();
  ASSERT_FALSE(unreachable);
  EXPECT_NE(
      unreachable.error().text.find("Прокси-сервер недоступен: 127.0.0.1:" + std::to_string(port)),
      std::string::npos)
      << unreachable.error().text;

  EXPECT_TRUE(disk->request_counts().empty());
  EXPECT_FALSE(passwords.secret());
}

// A clone taken before the change uses the new proxy at its next request, as a new client does.
TEST_F(NetworkTest, AChangeReachesTheSignedInClientAtOnce) {
  // The clone is taken while no proxy is set; the change made afterwards must reach it.
  ASSERT_EQ(sign_in_alice(), CommandResult(Json(nullptr)));
  auto client = app.services->current_client().clone();
  ASSERT_TRUE(client);
  // The HTTP proxy counts requests, so a connection kept from before would show.
  LoopbackProxy proxy(LoopbackProxy::Kind::http, "ivan", kProxyPassword);
  ASSERT_TRUE(set(manual("http", proxy.port(), kProxyPassword)));
  ASSERT_TRUE(api::sync_changes(*client, 0));
  // One request passed, so the clone's next sync took the proxy set after it was cloned.
  EXPECT_EQ(proxy.passed(), 1);

  // With mode none the proxy count stays at 1 while disk sees a second sync, so the clone went
  // direct rather than reusing the proxied connection.
  ASSERT_TRUE(set(Json{{"mode", "none"}}));
  ASSERT_TRUE(api::sync_changes(*client, 0));
  EXPECT_EQ(proxy.passed(), 1);
  EXPECT_EQ(disk->request_count("GET /sync/changes"), 2);
  ASSERT_EQ(logout(app), CommandResult(Json(nullptr)));
}

TEST_F(NetworkTest, ThePasswordIsKeptInTheStoreAloneAndSurvivesARestart) {
  // Defaults before anything is set: system mode, http kind, empty host, port 0, no password and
  // both limits null.
  EXPECT_EQ(unordered(state()),
            nlohmann::json::parse(R"({"proxy": {"mode": "system", "kind": "http", "host": "",
                                    "port": 0, "user": "", "passwordSet": false},
                                    "limits": {"uploadKiB": null, "downloadKiB": null}})"));

  // The answer is the new state. The password goes only to proxy_passwords and shows in the answer
  // as passwordSet.
  const auto answered = set(manual("socks5", 1080, kProxyPassword));
  ASSERT_TRUE(answered);
  EXPECT_EQ(proxy_passwords.secret(), kProxyPassword);
  EXPECT_EQ(unordered(answered),
            nlohmann::json::parse(R"({"proxy": {"mode": "manual", "kind": "socks5",
                                    "host": "127.0.0.1", "port": 1080, "user": "ivan",
                                    "passwordSet": true},
                                    "limits": {"uploadKiB": null, "downloadKiB": null}})"));

  // Left out, the password stays; the choice stays with it across a restart.
  ASSERT_TRUE(set(manual("http", 3128, std::nullopt)));
  // A fresh AppState followed by start() reloads everything from the data directory, as a restart
  // does.
  app = AppState{};
  start();
  auto shown = state();
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["proxy"]["kind"], "http");
  EXPECT_EQ((*shown)["proxy"]["passwordSet"], true);
  // After the restart the in-memory choice holds the password again, read back from the store.
  EXPECT_EQ(app.proxy->get().password, kProxyPassword);

  std::string state_db;  // with its journal, if any
  // Every file whose name starts with state.db is joined, so data kept in a journal beside the
  // database is searched too.
  for (const auto& file : std::filesystem::directory_iterator(data_dir())) {
    if (file.path().filename().string().starts_with("state.db"))
      state_db += ostrel::testing::read_file(file.path());
  }
  // Finding the user name shows these files hold the proxy choice, so the password's absence on
  // the next line means something.
  EXPECT_NE(state_db.find("ivan"), std::string::npos);  // the files are the ones written to
  EXPECT_EQ(state_db.find(kProxyPassword), std::string::npos);
  EXPECT_EQ(shown->dump().find(kProxyPassword), std::string::npos);

  // An empty string, unlike a left-out key, removes the stored password.
  ASSERT_TRUE(set(manual("http", 3128, "")));
  EXPECT_FALSE(proxy_passwords.secret());
  EXPECT_EQ((*state())["proxy"]["passwordSet"], false);
}

// An empty host is refused as incomplete. A store failure carries its reason, here "locked", into
// the error text. Neither case leaves a choice in memory or a value under kProxyKey.
TEST_F(NetworkTest, AnIncompleteChoiceOrAStoreThatFailsKeepsNothing) {
  EXPECT_EQ(set(Json{{"mode", "manual"}, {"kind", "http"}, {"host", ""}, {"port", 3128}}),
            testing::rejected("Неверные настройки прокси"));
  proxy_passwords.fail_with(platform::PasswordStoreError::refused("locked"));
  EXPECT_EQ(set(manual("http", 3128, kProxyPassword)),
            testing::rejected("Не удалось сохранить пароль прокси: locked"));
  EXPECT_EQ(app.proxy->get(), api::ProxyChoice{});
  EXPECT_EQ(app.services->state_db().settings().get(store::kProxyKey), std::nullopt);
}

// --- Speed limits ---

TEST_F(NetworkTest, LimitsAreCheckedKeptAndLeaveTheProxyAlone) {
  EXPECT_EQ((*state())["limits"], Json::parse(R"({"uploadKiB": null, "downloadKiB": null})"));

  // 2048.0 is accepted as a whole number and answered as the integer 2048.
  const auto answered = set_limits(Json{{"uploadKiB", 512}, {"downloadKiB", 2048.0}});
  ASSERT_TRUE(answered) << answered.error().text;
  EXPECT_EQ((*answered)["limits"], Json::parse(R"({"uploadKiB": 512, "downloadKiB": 2048})"));
  EXPECT_EQ((*answered)["proxy"]["mode"], "system");
  // Limits are given in KiB/s and kept in bytes per second: 512 × 1024 = 524288.
  EXPECT_EQ(app.bandwidth->limit(api::Direction::up), 512u * 1024);
  EXPECT_EQ(app.bandwidth->limit(api::Direction::down), 2048u * 1024);
  // Setting limits writes nothing under the proxy key.
  EXPECT_EQ(app.services->state_db().settings().get(store::kProxyKey), std::nullopt);

  // The proxy alone leaves the limits; a key left out keeps its limit, null lifts it.
  ASSERT_TRUE(set(Json{{"mode", "none"}}));
  // Only downloadKiB is given, so upload keeps 512 and download is lifted; the proxy set to none
  // just before stays.
  ASSERT_TRUE(set_limits(Json{{"downloadKiB", nullptr}}));
  EXPECT_EQ((*state())["limits"], Json::parse(R"({"uploadKiB": 512, "downloadKiB": null})"));
  EXPECT_EQ(app.proxy->get().mode, api::ProxyMode::none);

  // Refused: zero, a negative, a fraction, a string, a bool, 10,000,001 (one above the 10,000,000
  // accepted later), the largest uint64, an array and an object. Whole numbers from 1 to
  // 10,000,000 pass.
  const std::vector<Json> refused = {Json(0),
                                     Json(-5),
                                     Json(1.5),
                                     Json("10"),
                                     Json(true),
                                     Json(10'000'001),
                                     Json(18'446'744'073'709'551'615u),
                                     Json::array({5}),
                                     Json::object()};
  // Each value is tried alone and again beside a valid proxy part. Both attempts must fail with
  // the same text.
  for (const Json& value : refused) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(set_limits(Json{{"uploadKiB", value}}),
              testing::rejected(std::string(kBadSpeedLimitText)));
    // Nothing of a request with a refused part changes, the proxy included.
    EXPECT_EQ(set_network(targets(), Json{{"mode", "system"}}, Json{{"downloadKiB", value}}),
              testing::rejected(std::string(kBadSpeedLimitText)));
  }
  // An unknown key and a non-object are refused like a bad value. With both parts null there is
  // nothing to do, and that is an error too.
  EXPECT_EQ(set_limits(Json{{"upload", 5}}), testing::rejected(std::string(kBadSpeedLimitText)));
  EXPECT_EQ(set_limits(Json::array()), testing::rejected(std::string(kBadSpeedLimitText)));
  EXPECT_FALSE(set_network(targets(), nullptr, nullptr));
  // The proxy is still none, so none of the refused requests carrying mode system changed it.
  EXPECT_EQ(app.proxy->get().mode, api::ProxyMode::none);

  // Both ends of the range are kept and must come back after a restart.
  ASSERT_TRUE(set_limits(Json{{"uploadKiB", 10'000'000}, {"downloadKiB", 1}}));
  app = AppState{};
  start();
  EXPECT_EQ((*state())["limits"], Json::parse(R"({"uploadKiB": 10000000, "downloadKiB": 1})"));
  // After the restart the HTTP settings share the limiter object, so transfers obey the restored
  // limits: 1 KiB/s is 1024 bytes.
  EXPECT_EQ(app.http.bandwidth, app.bandwidth);
  EXPECT_EQ(app.bandwidth->limit(api::Direction::down), 1024u);
  EXPECT_EQ((*state())["proxy"]["mode"], "none");

  // A kept value that is not a limit counts as none.
  ASSERT_TRUE(app.services->state_db().settings().set(store::kDownloadLimitKey, "-3"));
  app = AppState{};
  start();
  EXPECT_EQ((*state())["limits"], Json::parse(R"({"uploadKiB": 10000000, "downloadKiB": null})"));
}

// Transfers of the signed-in client against devdisk, with `content` stored as "file.bin".
class LimitedTransferTest : public NetworkTest {
 protected:
  // Fills 256 KiB with a repeating byte pattern and writes it to temp/file.bin. Every upload sends
  // this file, whatever name it is given.
  void SetUp() override {
    NetworkTest::SetUp();
    content.resize(256 * 1024);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
    ostrel::testing::write_file(temp / "file.bin", content);
  }

  // Throws on failure because the helpers return errors of another type. Each call clones anew, so
  // concurrent transfers each use their own client.
  api::ApiClient client() {
    auto clone = app.services->current_client().clone();
    if (!clone) throw std::runtime_error(clone.error().text);
    return std::move(*clone);
  }
  tl::expected<api::UploadDone, api::ApiError> upload(const std::string& name) {
    return api::upload_file(
        client(), api::UploadRequest{.name = name,
                                     .local_file = temp / "file.bin",
                                     .sha256 = sha256_hex(content)});
  }
  // Each piece is appended as it arrives; returning an empty expected lets the download go on.
  tl::expected<std::string, api::ApiError> download(std::int64_t node) {
    std::string received;
    auto done = api::download_node_to(client(), node, std::nullopt,
                                      [&](std::span<const std::byte> piece) {
                                        received.append(reinterpret_cast<const char*>(piece.data()),
                                                        piece.size());
                                        return tl::expected<void, api::ApiError>{};
                                      });
    if (!done) return tl::unexpected(done.error());
    return received;
  }

  std::string content;
};

// Under a limit of 1 KiB/s a transfer would take minutes; calls never wait for it.
TEST_F(LimitedTransferTest, CallsNeverTakeFromTheLimitsAndTransfersDo) {
  // At 1 KiB/s a sync or folder creation that drew from the limiter would stall. granted staying 0
  // in both directions shows that these calls are not counted.
  ASSERT_TRUE(set_limits(Json{{"uploadKiB", 1}, {"downloadKiB", 1}}));
  ASSERT_EQ(sign_in_alice(), CommandResult(Json(nullptr)));
  ASSERT_TRUE(api::sync_changes(client(), 0));
  ASSERT_TRUE(api::create_folder(client(), "Отчёты", std::nullopt));
  EXPECT_EQ(app.bandwidth->granted(api::Direction::up), 0u);
  EXPECT_EQ(app.bandwidth->granted(api::Direction::down), 0u);

  ASSERT_TRUE(set_limits(Json{{"uploadKiB", 512}, {"downloadKiB", 512}}));
  const auto uploaded = upload("file.bin");
  ASSERT_TRUE(uploaded) << uploaded.error().display_text();
  const auto downloaded = download(uploaded->node.id);
  ASSERT_TRUE(downloaded) << downloaded.error().display_text();
  EXPECT_TRUE(*downloaded == content);
  // After the limits are raised, granted equals exactly the file size each way, so only file
  // bodies count, not headers or small calls.
  EXPECT_EQ(app.bandwidth->granted(api::Direction::up), content.size());
  EXPECT_EQ(app.bandwidth->granted(api::Direction::down), content.size());
  ASSERT_EQ(logout(app), CommandResult(Json(nullptr)));
}

// Eight transfers sharing 512 KiB/s each move far below the stall rule's rate, set here to
// 256 KiB/s over 2 s so that the test is short; waiting for their turn is not stalling.
TEST_F(LimitedTransferTest, ManyTransfersUnderALowSharedLimitDoNotCountAsStalled) {
  constexpr int kTransfers = 8;
  // 512 KiB/s shared by 8 gives about 64 KiB/s each, so 256 KiB takes about 4 s. That rate is
  // below the 256 KiB/s rule for longer than its 2 s window.
  app.http.low_speed_bytes = 256 * 1024;
  app.http.low_speed_time = std::chrono::seconds(2);
  ASSERT_EQ(sign_in_alice(), CommandResult(Json(nullptr)));
  ASSERT_TRUE(set_limits(Json{{"uploadKiB", 512}, {"downloadKiB", 512}}));

  std::vector<std::future<tl::expected<api::UploadDone, api::ApiError>>> uploads;
  // All uploads start before any result is taken, so they run at the same time.
  for (int i = 0; i < kTransfers; ++i) {
    uploads.push_back(std::async(std::launch::async,
                                 [this, i] { return upload(fmt::format("file-{}.bin", i)); }));
  }
  std::vector<std::int64_t> nodes;
  for (auto& done : uploads) {
    auto uploaded = done.get();
    ASSERT_TRUE(uploaded) << uploaded.error().display_text();
    nodes.push_back(uploaded->node.id);
  }
  std::vector<std::future<tl::expected<std::string, api::ApiError>>> downloads;
  for (const std::int64_t node : nodes) {
    downloads.push_back(std::async(std::launch::async, [this, node] { return download(node); }));
  }
  for (auto& done : downloads) {
    auto downloaded = done.get();
    ASSERT_TRUE(downloaded) << downloaded.error().display_text();
    EXPECT_TRUE(*downloaded == content);
  }
  // 8 × 262144 = 2,097,152 bytes granted in each direction.
  EXPECT_EQ(app.bandwidth->granted(api::Direction::up), kTransfers * content.size());
  EXPECT_EQ(app.bandwidth->granted(api::Direction::down), kTransfers * content.size());
}

// A transfer waiting for its turn: quitting breaks it off, a lifted limit lets it go on. Either
// would take minutes at 1 KiB/s should the waiting transfer not notice.
TEST_F(LimitedTransferTest, AWaitingTransferBreaksOffOrGoesOnAtOnce) {
  // The file is uploaded before any limit is set, so there is a node ready to download.
  ASSERT_EQ(sign_in_alice(), CommandResult(Json(nullptr)));
  const auto uploaded = upload("file.bin");
  ASSERT_TRUE(uploaded) << uploaded.error().display_text();
  const std::int64_t node = uploaded->node.id;

  // Gives up on a transfer that goes on beyond a wide margin, so the test never hangs.
  const auto finished = [this](auto& running) {
    if (running.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
    // Cancelling ends the overdue transfer, so wait() returns instead of blocking for minutes.
    cancel_transfers(app);
    running.wait();
    return false;
  };

  ASSERT_TRUE(set_limits(Json{{"uploadKiB", 1}, {"downloadKiB", 1}}));
  auto lifted_upload = std::async(std::launch::async, [&] { return upload("lifted.bin"); });
  auto lifted_download = std::async(std::launch::async, [&] { return download(node); });
  // The pause lets both transfers start and wait at 1 KiB/s before the limits change.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Upload is lifted with null and download raised to 100,000 KiB/s. Both must finish within 20 s,
  // where 256 KiB at 1 KiB/s would take 256 s.
  ASSERT_TRUE(set_limits(Json{{"uploadKiB", nullptr}, {"downloadKiB", 100'000}}));
  ASSERT_TRUE(finished(lifted_upload));
  ASSERT_TRUE(finished(lifted_download));
  const auto lifted = lifted_download.get();
  ASSERT_TRUE(lifted) << lifted.error().display_text();
  EXPECT_TRUE(*lifted == content);
  ASSERT_TRUE(lifted_upload.get());

  ASSERT_TRUE(set_limits(Json{{"uploadKiB", 1}, {"downloadKiB", 1}}));
  auto cancelled_upload = std::async(std::launch::async, [&] { return upload("cancelled.bin"); });
  auto cancelled_download = std::async(std::launch::async, [&] { return download(node); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Cancelled while both are still waiting for their turn at 1 KiB/s.
  cancel_transfers(app);
  const auto ended = [](auto& running) {
    return running.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  };
  const bool upload_ended = ended(cancelled_upload);
  const bool download_ended = ended(cancelled_download);
  // If either is still running, lifting the limits lets it end, since the destructor of a future
  // from std::async waits for its task.
  if (!upload_ended || !download_ended) set_limits(Json{{"uploadKiB", nullptr}, {"downloadKiB", nullptr}});
  ASSERT_TRUE(upload_ended);
  ASSERT_TRUE(download_ended);
  // Both must end with the same network error carrying kCancelledText.
  const api::ApiError cancelled = api::ApiError::network(std::string(api::kCancelledText));
  EXPECT_EQ(cancelled_upload.get().error(), cancelled);
  EXPECT_EQ(cancelled_download.get().error(), cancelled);
}

}  // namespace
}  // namespace ostrel::lib
