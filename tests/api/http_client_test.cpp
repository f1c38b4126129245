/*
 * Drives ApiClient and HttpClient against a local TestServer, and against a raw listening socket
 * that never reads, to pin down what callers can observe. It covers how statuses map to ApiError
 * kinds, what every request carries, and how bodies go out and come back. It also covers how total
 * timeouts, the stall rule, cancellation, reply size limits and bandwidth budgets end or shape a
 * request. ApiClient puts /api/v1 before each path and adds a bearer token, and its clones share
 * one connection pool across threads. Most checks read back the request the server last saw
 * through server.last().
 */
#include "api/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "api/api_client.h"
#include "base/unique_fd.h"
#include "support/closed_port.h"
#include "support/temp_dir.h"
#include "test_server.h"

namespace ostrel::api {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

// A distinctive value, so error texts can be searched for it and the Authorization header compared
// byte for byte.
constexpr const char* kToken = "device-token-4f9a1c";

struct Record {
  std::int64_t id = 0;
  std::string name;
};

// Both keys are required, so a reply missing either one fails fetch<Record> as a Network error.
void from_json(const nlohmann::json& j, Record& record) {
  read_key(j, "id", record.id);
  read_key(j, "name", record.name);
}

// Throws instead of returning, so an address that create refuses stops the test with the client's
// own message. create accepts https and file addresses too; for those, the failure shows only when
// a request is sent.
ApiClient make_client(const std::string& server, HttpSettings settings = {}) {
  auto client = ApiClient::create(server, kToken, settings);
  if (!client) throw std::runtime_error(client.error().text);
  return std::move(*client);
}

using ostrel::testing::closed_port;

// 2xx passes with its status and body untouched, even an empty 204. 401 and 428 become fixed
// errors whatever the body says. 409 and 403 become conflict and forbidden carrying the detail_of
// text. Every other status, 404, 500 and a redirect included, becomes a server error with that
// text.
TEST(HttpClientTest, RepliesMapToResponsesOrErrors) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::optional<ApiError> error;  // nullopt: the reply passes
  };
  const std::vector<Case> cases = {
      {200, R"({"id": 1})", "application/json", std::nullopt},
      {204, "", "text/plain", std::nullopt},
      {401, R"({"detail": "token revoked"})", "application/json", ApiError::unauthorized()},
      {428, R"({"detail": "code"})", "application/json", ApiError::need_code()},
      {409, R"({"detail": "Версия на сервере новее"})", "application/json",
       ApiError::conflict("Версия на сервере новее")},
      {409, R"({"detail": [{"loc": ["body"], "msg": "bad"}]})", "application/json",
       ApiError::conflict("Сервер вернул ошибку")},
      {409, "<html><h1>Conflict</h1></html>", "text/html",
       ApiError::conflict("Сервер вернул ошибку")},
      {403, R"({"detail": "Папка только для чтения"})", "application/json",
       ApiError::forbidden("Папка только для чтения")},
      {500, "", "text/plain", ApiError::server("Сервер вернул ошибку")},
      {404, R"({"detail": "Не найдено"})", "application/json", ApiError::server("Не найдено")},
      {302, "", "text/plain", ApiError::server("Сервер вернул ошибку")},
  };
  // Atomic because the handler reads it on the server's thread while the loop below moves it on.
  // Requests run one at a time, so each reply answers with the case the loop is on.
  std::atomic<std::size_t> current = 0;
  TestServer server;
  server.route("/api/v1/reply", [&](const httplib::Request&, httplib::Response& res) {
    const Case& c = cases[current];
    res.status = c.status;
    if (c.status == 302) res.set_header("Location", "/api/v1/elsewhere");
    res.set_content(c.body, c.content_type.c_str());
  });
  server.start();
  const ApiClient client = make_client(server.base());

  // Assigning to current picks the case the next request is answered with.
  for (current = 0; current < cases.size(); ++current) {
    const Case& c = cases[current];
    auto reply = client.send(client.request(Method::Get, "/reply"));
    if (!c.error) {
      ASSERT_TRUE(reply) << c.status << ": " << reply.error().display_text();
      EXPECT_EQ(reply->status, c.status);
      EXPECT_EQ(reply->body, c.body);
    } else {
      ASSERT_FALSE(reply) << c.status;
      EXPECT_EQ(reply.error(), *c.error) << c.status << ": " << reply.error().display_text();
    }
  }
  // need_code gives the interface a fixed key rather than readable text, which callers can test
  // for.
  EXPECT_EQ(ApiError::need_code().ui_text(), "need_totp");
}

// fetch<T> decodes a 200 body into the record and ignores extra keys. A record missing a required
// key and a body cut off mid-object both become Network errors shown behind the connection-lost
// prefix.
TEST(HttpClientTest, RecordsDecodeFromTwoHundredReplies) {
  TestServer server;
  server.route("/api/v1/good", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id": 12, "name": "Документы", "ignored": true})", "application/json");
  });
  server.route("/api/v1/missing", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"name": "Документы"})", "application/json");
  });
  server.route("/api/v1/broken", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id": 12, "name": )", "application/json");
  });
  server.start();
  const ApiClient client = make_client(server.base());

  auto good = client.fetch<Record>(Method::Get, "/good");
  ASSERT_TRUE(good) << good.error().display_text();
  EXPECT_EQ(good->id, 12);
  EXPECT_EQ(good->name, "Документы");

  for (const char* path : {"/missing", "/broken"}) {
    auto bad = client.fetch<Record>(Method::Get, path);
    ASSERT_FALSE(bad) << path;
    EXPECT_EQ(bad.error().kind(), ApiError::Kind::Network) << path;
    EXPECT_TRUE(bad.error().display_text().starts_with("Нет связи с сервером: ")) << path;
  }
}

// Each address fails before any HTTP status exists: nothing listens on the closed port, TLS meets
// a plain server, and the file scheme is refused even though a matching file exists. The error is
// Network, its text says more than the bare prefix, and the token never appears in it.
TEST(HttpClientTest, TransportFailuresAreNetworkWithoutTheToken) {
  TestServer plain;
  plain.route("/api/v1/folders/1", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  plain.start();
  // A file the address below would reach if other protocols were let through.
  ostrel::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "api/v1/folders");
  std::ofstream(dir.path() / "api/v1/folders/1") << "{}";
  const std::string servers[] = {
      "http://127.0.0.1:" + std::to_string(closed_port()),  // refused
      "https://127.0.0.1:" + std::to_string(plain.port()),  // TLS with a plain server
      "file://" + dir.path().string(),                      // no HTTP status, ever
  };
  for (const auto& server : servers) {
    const ApiClient client = make_client(server);
    auto reply = client.send(client.request(Method::Get, "/folders/1"));
    ASSERT_FALSE(reply) << server;
    EXPECT_EQ(reply.error().kind(), ApiError::Kind::Network) << server;
    const std::string text = reply.error().display_text();
    EXPECT_TRUE(text.starts_with("Нет связи с сервером: ")) << server;
    EXPECT_GT(text.size(), std::string("Нет связи с сервером: ").size()) << server;
    EXPECT_EQ(text.find(kToken), std::string::npos) << server;
  }
}

// Spaces, tabs, a newline and extra trailing slashes are stripped from a typed address. The query
// string after the path reaches the server intact, and no Cookie header is sent.
TEST(HttpClientTest, TypedAddressIsTrimmedAndRequestsCarryTokenAndUserAgent) {
  TestServer server;
  server.route("/api/v1/folders/7", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  const ApiClient client =
      make_client("  \thttp://127.0.0.1:" + std::to_string(server.port()) + "//  \n");
  EXPECT_EQ(client.server(), server.base());

  auto reply = client.send(client.request(Method::Get, "/folders/7?x=since-3"));
  ASSERT_TRUE(reply) << reply.error().display_text();
  const auto seen = server.last();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/api/v1/folders/7");
  EXPECT_EQ(seen.query_x, "since-3");
  EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(seen.header("User-Agent"), "Ostrel desktop/0.4.1");
  EXPECT_EQ(seen.header("Cookie"), std::nullopt);
}

// Each method goes out under its own name. JSON bodies travel as their dump with a JSON content
// type. Raw bytes travel exactly as given, with no content type, and no request asks for a
// 100-continue.
TEST(HttpClientTest, BodiesAndMethodsGoOutAsGiven) {
  TestServer server;
  server.route("/api/v1/echo", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  const ApiClient client = make_client(server.base());

  // The explicit length keeps the embedded NUL and the 0xff byte inside the string; the plain
  // C-string constructor would stop at the NUL.
  const std::string raw_text("part\0with\xff binary bytes", 24);
  const auto raw = std::as_bytes(std::span(raw_text));
  const nlohmann::json json = {{"name", "Отчёт"}, {"parent_id", nullptr}, {"exist_ok", true}};
  struct Case {
    Method method;
    Body body;
    std::string method_seen;
    std::optional<std::string> content_type;
    std::string body_seen;
  };
  const Case cases[] = {
      {Method::Post, JsonBody{json}, "POST", "application/json", json.dump()},
      {Method::Patch, JsonBody{json}, "PATCH", "application/json", json.dump()},
      {Method::Put, RawBody{raw}, "PUT", std::nullopt, raw_text},
      {Method::Put, RawBody{}, "PUT", std::nullopt, ""},  // the empty part of an empty file
      {Method::Post, NoBody{}, "POST", std::nullopt, ""},
      {Method::Delete, NoBody{}, "DELETE", std::nullopt, ""},
      {Method::Get, NoBody{}, "GET", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto reply = client.send(client.request(c.method, "/echo", c.body));
    ASSERT_TRUE(reply) << c.method_seen << ": " << reply.error().display_text();
    const auto seen = server.last();
    EXPECT_EQ(seen.method, c.method_seen);
    EXPECT_EQ(seen.header("Content-Type"), c.content_type) << c.method_seen;
    EXPECT_EQ(seen.header("Expect"), std::nullopt) << c.method_seen;
    EXPECT_EQ(seen.body, c.body_seen) << c.method_seen;
    // Methods that may carry a body always state its length, even zero, which the empty PUT and
    // the bodiless POST check.
    if (c.method_seen == "POST" || c.method_seen == "PUT" || c.method_seen == "PATCH") {
      EXPECT_EQ(seen.header("Content-Length"), std::to_string(c.body_seen.size()));
    }
  }

  // The login call's building block: a bare client sends no Authorization at all.
  auto bare = HttpClient::create();
  ASSERT_TRUE(bare);
  auto reply = bare->send(
      Request{Method::Post, api_url(server.base(), "/echo"), {}, JsonBody{{{"email", "a@b.c"}}}});
  ASSERT_TRUE(reply) << reply.error().display_text();
  EXPECT_EQ(server.last().header("Authorization"), std::nullopt);
  EXPECT_EQ(server.last().header("User-Agent"), "Ostrel desktop/0.4.1");
}

// Invalid UTF-8 inside a JSON string cannot be dumped, so the request fails as a Network error
// before anything is sent, and the server's counter stays at zero.
TEST(HttpClientTest, JsonBodyThatCannotBeWrittenFailsBeforeSending) {
  TestServer server;
  std::atomic<int> hits = 0;
  server.route("/api/v1/folders", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{}", "application/json");
  });
  server.start();
  const ApiClient client = make_client(server.base());
  auto reply = client.send(
      client.request(Method::Post, "/folders", JsonBody{{{"name", std::string("bad\xff name")}}}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), ApiError::Kind::Network);
  EXPECT_EQ(hits, 0);
}

// A copy of a client shares its connection pool: two requests in a row reach the server from the
// same client port. A client created on its own opens a new connection from another port.
TEST(HttpClientTest, ClonesShareOneConnection) {
  TestServer server;
  server.route("/api/v1/ping", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  const ApiClient first = make_client(server.base());
  const ApiClient clone = first;

  ASSERT_TRUE(first.send(first.request(Method::Get, "/ping")));
  const int first_port = server.last().remote_port;
  ASSERT_TRUE(clone.send(clone.request(Method::Get, "/ping")));
  EXPECT_EQ(server.last().remote_port, first_port);

  // A separately built client has a pool of its own.
  const ApiClient other = make_client(server.base());
  ASSERT_TRUE(other.send(other.request(Method::Get, "/ping")));
  EXPECT_NE(server.last().remote_port, first_port);
}

// Each thread captures its own clone and asks for ids that only it uses, so a reply delivered to
// the wrong thread shows as a wrong id and leaves the total short.
TEST(HttpClientTest, ClonesWorkOnSeveralThreadsAtOnce) {
  TestServer server;
  server.route(R"(/api/v1/items/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(nlohmann::json{{"id", std::stoll(req.matches[1])}, {"name", "x"}}.dump(),
                    "application/json");
  });
  server.start();
  const ApiClient client = make_client(server.base());

  constexpr int kThreads = 4;
  constexpr int kRequests = 25;
  std::atomic<int> correct = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, clone = client] {
      for (int i = 0; i < kRequests; ++i) {
        const int id = t * 1000 + i;
        auto record = clone.fetch<Record>(Method::Get, "/items/" + std::to_string(id));
        if (record && record->id == id) ++correct;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(correct, kThreads * kRequests);
}

class StreamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A repeating pattern, so a lost, repeated or reordered piece changes the received string.
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 7 % 251);
    server_.route("/api/v1/nodes/1/download",
                  [this](const httplib::Request&, httplib::Response& res) {
                    res.set_content(content_, "application/octet-stream");
                  });
    server_.route("/api/v1/nodes/2/download", [](const httplib::Request&, httplib::Response& res) {
      res.status = 409;
      res.set_content(R"({"detail": "Файл удалён"})", "application/json");
    });
    server_.start();
  }

  // 100000 bytes, far more than the 8 KiB piece bound checked below, so the body has to arrive in
  // many pieces.
  std::string content_ = std::string(100'000, '\0');
  TestServer server_;
};

// send_streamed hands a 2xx body to the sink as it arrives, each piece at most 8 KiB, and succeeds
// once the sink has seen every byte in order.
TEST_F(StreamingTest, TwoHundredBodyGoesToTheSinkInSmallPieces) {
  const ApiClient client = make_client(server_.base());
  std::string received;
  std::size_t largest_piece = 0;
  auto done = client.send_streamed(
      client.request(Method::Get, "/nodes/1/download"), [&](std::span<const std::byte> piece) {
        received.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        largest_piece = std::max(largest_piece, piece.size());
        return tl::expected<void, ApiError>{};
      });
  ASSERT_TRUE(done) << done.error().display_text();
  EXPECT_EQ(received, content_);
  EXPECT_LE(largest_piece, 8u * 1024);
}

// A refusal's body is read for detail_of and turned into the error instead of being streamed, so
// the sink never runs.
TEST_F(StreamingTest, RefusalBodyNeverReachesTheSink) {
  const ApiClient client = make_client(server_.base());
  bool sink_called = false;
  auto done = client.send_streamed(client.request(Method::Get, "/nodes/2/download"),
                                   [&](std::span<const std::byte>) {
                                     sink_called = true;
                                     return tl::expected<void, ApiError>{};
                                   });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), ApiError::conflict("Файл удалён"));
  EXPECT_FALSE(sink_called);
}

// The first error from the sink ends the transfer and is returned exactly as the sink gave it; no
// further piece is delivered after it.
TEST_F(StreamingTest, SinkFailureStopsTheTransferWithItsError) {
  const ApiClient client = make_client(server_.base());
  int pieces = 0;
  auto done =
      client.send_streamed(client.request(Method::Get, "/nodes/1/download"),
                           [&](std::span<const std::byte>) -> tl::expected<void, ApiError> {
                             ++pieces;
                             return tl::unexpected(ApiError::network("No space left on device"));
                           });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), ApiError::network("No space left on device"));
  EXPECT_EQ(pieces, 1);
}

// The server answers `status` with a complete JSON object, then keeps the chunked body open for
// up to two seconds, trickling white space (which leaves the JSON valid).
void serve_slow_body(TestServer& server, int status) {
  server.route("/api/v1/slow", [status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_chunked_content_provider(
        "application/json",
        [started = std::chrono::steady_clock::now()](std::size_t offset, httplib::DataSink& sink) {
          // The first call sends a whole, valid object, so everything after it only keeps the
          // chunked body open without spoiling the JSON.
          if (offset == 0) {
            const std::string head = R"({"detail": "Частичный ответ"})";
            return sink.write(head.data(), head.size());
          }
          // The body ends after two seconds, so the server thread finishes even once the client
          // has gone away.
          if (std::chrono::steady_clock::now() - started > 2s) {
            sink.done();
            return true;
          }
          // About fifty spaces a second, enough to count as moving under the stall rule while
          // lasting far past a 500 ms total limit.
          std::this_thread::sleep_for(20ms);
          return sink.write(" ", 1);
        });
  });
}

// A request without Timing::transfer is bound by total_timeout. At 500 ms, both send and
// send_streamed give up on a body that lasts two seconds, though bytes keep coming.
TEST(HttpClientTimeoutTest, BodyStillStreamingPastTheTotalLimitIsNetwork) {
  TestServer server;
  serve_slow_body(server, 200);
  server.start();
  const ApiClient client =
      make_client(server.base(), HttpSettings{.connect_timeout = 15s, .total_timeout = 500ms});
  auto collected = client.send(client.request(Method::Get, "/slow"));
  ASSERT_FALSE(collected);
  EXPECT_EQ(collected.error().kind(), ApiError::Kind::Network);

  auto streamed = client.send_streamed(
      client.request(Method::Get, "/slow"),
      [](std::span<const std::byte>) { return tl::expected<void, ApiError>{}; });
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().kind(), ApiError::Kind::Network);
}

// When the total timeout cuts off a refusal's body, the status still gives the conflict kind. The
// unread body counts as empty, so the detail sent first is lost and the generic text stands in.
TEST(HttpClientTimeoutTest, RefusalWhoseBodyOutlastsTheLimitCountsAsEmpty) {
  TestServer server;
  serve_slow_body(server, 409);
  server.start();
  const ApiClient client =
      make_client(server.base(), HttpSettings{.connect_timeout = 15s, .total_timeout = 500ms});
  auto reply = client.send(client.request(Method::Get, "/slow"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), ApiError::conflict("Сервер вернул ошибку"));
}

// A transfer (a download, a part upload) is not bound by the total limit, only by moving.
HttpSettings transfer_limits(std::shared_ptr<std::atomic<bool>> cancel = {}) {
  // With low_speed_bytes 1 and low_speed_time 1 s, a transfer ends only when it moves less than
  // one byte a second for a whole second.
  return HttpSettings{.connect_timeout = 15s,
                      .total_timeout = 500ms,
                      .low_speed_bytes = 1,
                      .low_speed_time = 1s,
                      .cancel = std::move(cancel)};
}

// Timing::transfer drops the 500 ms total limit, so the two-second trickle runs to its end.
// Receiving more than 50 bytes shows the body lasted well past that limit.
TEST(HttpClientTimeoutTest, ATransferRunsPastTheTotalLimitWhileItMoves) {
  TestServer server;
  serve_slow_body(server, 200);
  server.start();
  const ApiClient client = make_client(server.base(), transfer_limits());
  std::size_t received = 0;
  auto streamed =
      client.send_streamed(client.request(Method::Get, "/slow", NoBody{}, Timing::transfer),
                           [&](std::span<const std::byte> piece) {
                             received += piece.size();
                             return tl::expected<void, ApiError>{};
                           });
  ASSERT_TRUE(streamed) << streamed.error().display_text();
  EXPECT_GT(received, 50u) << "the whole two seconds of white space";
}

// A peer on 127.0.0.1 that is connected (the kernel accepts for it) but never reads.
class DeafPeer {
 public:
  // Binds loopback with port 0 so the kernel picks a free port, which getsockname then reads back
  // into the base address. Connections wait in the backlog and are never accepted or read, so a
  // client connects and writes until the socket buffers fill.
  DeafPeer() : listener_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(listen(listener_.get(), 4), 0);
    getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    base_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  const std::string& base() const { return base_; }

 private:
  UniqueFd listener_;
  std::string base_;
};

// "/api/v1/stall": headers, one byte, then silence until `release` (or 20 s).
void route_stall(TestServer& server, const std::atomic<bool>& release) {
  server.route("/api/v1/stall", [&release](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [&release](std::size_t offset, httplib::DataSink& sink) {
          // One byte goes out first, so the client is already inside the body when the silence
          // begins.
          if (offset == 0) return sink.write("x", 1);
          // The 20 s cap frees the server thread even if a test never sets release.
          const auto until = std::chrono::steady_clock::now() + 20s;
          while (!release.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
          }
          sink.done();
          return true;
        });
  });
}

// Under transfer limits, one byte followed by silence ends through the one-second stall rule as a
// Network error. Setting release afterwards only frees the server.
TEST(HttpClientTimeoutTest, ATransferThatStopsMovingEnds) {
  std::atomic<bool> release = false;
  TestServer server;
  route_stall(server, release);
  server.start();
  const ApiClient client = make_client(server.base(), transfer_limits());
  auto streamed = client.send_streamed(
      client.request(Method::Get, "/stall", NoBody{}, Timing::transfer),
      [](std::span<const std::byte>) { return tl::expected<void, ApiError>{}; });
  release = true;
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().kind(), ApiError::Kind::Network);

  // A part sent to a peer that is connected (the kernel accepts for it) but never reads. The
  // cancel flag only keeps the test from hanging should the rule not strike.
  const DeafPeer peer;
  const std::string& base = peer.base();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  const ApiClient deaf = make_client(base, transfer_limits(flag));
  // 64 MiB, far beyond what socket buffers hold, so the upload stops moving once the deaf peer's
  // buffers are full.
  const std::vector<std::byte> part(64 << 20, std::byte{7});
  std::atomic<bool> done = false;
  // A watchdog: after 15 s it sets the cancel flag, so a stall rule that never fires cannot hang
  // the test. done ends it early.
  std::thread guard([&] {
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!done.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    flag->store(true);
  });
  auto sent = deaf.send(deaf.request(Method::Put, "/part", RawBody{part}, Timing::transfer));
  done = true;
  guard.join();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), ApiError::Kind::Network);
  // The error must come from the stall rule, not from the watchdog's cancel.
  EXPECT_NE(sent.error(), ApiError::network(std::string(kCancelledText)));
}

// Cancelling: what quitting the program relies on.

// Sets `flag` after `delay` on its own thread.
class CancelLater {
 public:
  // The destructor joins the thread, so leaving the scope that holds a CancelLater waits until the
  // flag is set.
  CancelLater(std::shared_ptr<std::atomic<bool>> flag, std::chrono::milliseconds delay)
      : thread_([flag, delay] {
          std::this_thread::sleep_for(delay);
          flag->store(true);
        }) {}
  ~CancelLater() { thread_.join(); }

 private:
  std::thread thread_;
};

// A 30 s total limit is far beyond the delays used here, so only the flag can end these requests
// quickly.
HttpSettings cancellable(const std::shared_ptr<std::atomic<bool>>& flag) {
  return HttpSettings{.connect_timeout = 15s, .total_timeout = 30s, .cancel = flag};
}

// Cancelling partway through a reply ends it with the cancelled error, after the one byte already
// handed to the sink.
TEST(HttpClientCancelTest, AReplyThatStallsBreaksOffWhenCancelled) {
  std::atomic<bool> release = false;
  TestServer server;
  route_stall(server, release);
  server.start();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  const ApiClient client = make_client(server.base(), cancellable(flag));

  std::size_t received = 0;
  tl::expected<void, ApiError> streamed;
  {
    // The block's end joins the canceller, so the flag has surely been set by the time streamed is
    // checked.
    CancelLater cancel(flag, 200ms);
    streamed = client.send_streamed(client.request(Method::Get, "/stall"),
                                    [&](std::span<const std::byte> piece) {
                                      received += piece.size();
                                      return tl::expected<void, ApiError>{};
                                    });
  }
  // Frees the stalled server handler only after the client has given up.
  release = true;
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(), ApiError::network(std::string(kCancelledText)));
  EXPECT_EQ(received, 1u);
}

// Cancelling also breaks off an upload that is blocked on a full send buffer, with the same
// cancelled error.
TEST(HttpClientCancelTest, ABodyStuckInSendingBreaksOffWhenCancelled) {
  // A peer that is connected (the kernel accepts for it) but never reads.
  const DeafPeer peer;
  const std::string& base = peer.base();

  auto flag = std::make_shared<std::atomic<bool>>(false);
  const ApiClient client = make_client(base, cancellable(flag));
  const std::vector<std::byte> part(64 << 20, std::byte{7});  // far more than socket buffers hold
  tl::expected<Response, ApiError> sent;
  {
    CancelLater cancel(flag, 300ms);
    sent = client.send(client.request(Method::Put, "/part", RawBody{part}));
  }
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), ApiError::network(std::string(kCancelledText)));
}

// Once the flag is set, requests fail with the cancelled error before they reach the server, for
// reads and writes alike. The single hit is the request made before cancelling.
TEST(HttpClientCancelTest, NothingIsSentOnceCancelled) {
  std::atomic<int> hits = 0;
  TestServer server;
  server.route("/api/v1/any", [&hits](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{}", "application/json");
  });
  server.start();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  const ApiClient client = make_client(server.base(), cancellable(flag));
  ASSERT_TRUE(client.send(client.request(Method::Get, "/any")));

  flag->store(true);
  for (const Method method : {Method::Get, Method::Post}) {
    auto reply = client.send(client.request(method, "/any"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), ApiError::network(std::string(kCancelledText)));
  }
  EXPECT_EQ(hits.load(), 1);
}

// A reply body read into memory is bounded by the client's setting: a longer 2xx reply fails like
// a broken one, whether it announces its length or streams on without end; a longer refusal keeps
// its kind with an unreadable (empty) body.
TEST(HttpClientLimitTest, AReplyLongerThanTheLimitIsNotReadIntoMemory) {
  constexpr std::size_t kLimit = 4096;
  const std::string head = R"({"id": 1, "name": ")";
  // Builds a record exactly `bytes` long: the head, filler x's, then the closing quote and brace.
  // For 4096, the filler is 4096 minus the head's length minus 2.
  const auto record_of = [&](std::size_t bytes) {
    return head + std::string(bytes - head.size() - 2, 'x') + "\"}";
  };
  // Ends after 16 MiB with a valid record, so a client without a limit reads it all and passes.
  const auto endless = [&](std::size_t offset, httplib::DataSink& sink) {
    constexpr std::size_t kGuard = 16 * 1024 * 1024;
    if (offset == 0) return sink.write(head.data(), head.size());
    if (offset >= kGuard) {
      sink.write("\"}", 2);
      sink.done();
      return true;
    }
    const std::string piece(64 * 1024, 'x');
    return sink.write(piece.data(), piece.size());
  };
  struct Case {
    const char* name;
    std::function<void(httplib::Response&)> answer;
    std::optional<ApiError> error;  // nullopt: the record decodes
  };
  // The limit includes its last byte: a reply of exactly kLimit bytes decodes, while one byte more
  // fails as Network.
  const std::vector<Case> cases = {
      {"exactly the limit",
       [&](auto& res) { res.set_content(record_of(kLimit), "application/json"); }, std::nullopt},
      {"one byte more",
       [&](auto& res) { res.set_content(record_of(kLimit + 1), "application/json"); },
       ApiError::network("")},
      {"without end",
       [&](auto& res) { res.set_chunked_content_provider("application/json", endless); },
       ApiError::network("")},
      {"a long refusal",
       [&](auto& res) {
         // The detail alone is kLimit bytes, so the body is over the limit. The 409 still yields a
         // conflict, but with the generic text instead of the detail.
         res.status = 409;
         res.set_content(R"({"detail": ")" + std::string(kLimit, 'x') + "\"}", "application/json");
       },
       ApiError::conflict("Сервер вернул ошибку")},
  };
  std::atomic<std::size_t> current = 0;
  TestServer server;
  server.route("/api/v1/reply", [&](const httplib::Request&, httplib::Response& res) {
    cases[current].answer(res);
  });
  server.start();
  const ApiClient client = make_client(server.base(), HttpSettings{.max_reply_bytes = kLimit});

  for (current = 0; current < cases.size(); ++current) {
    const Case& c = cases[current];
    SCOPED_TRACE(c.name);
    auto record = client.fetch<Record>(Method::Get, "/reply");
    if (!c.error) {
      ASSERT_TRUE(record) << record.error().display_text();
      EXPECT_EQ(record->id, 1);
      continue;
    }
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().kind(), c.error->kind()) << record.error().display_text();
    // Network texts vary with where reading stopped, so only the kind is compared for them.
    if (c.error->kind() != ApiError::Kind::Network) {
      EXPECT_EQ(record.error(), *c.error);
    }
  }
}

// Speed limits: only transfers take from the budget, and every byte still goes and arrives
// whole, whichever way the body is given. Each direction moves 512 KiB at 1 MiB/s.
TEST(HttpClientBandwidthTest, TransfersTakeFromTheBudgetAndArriveWhole) {
  // 384 KiB in a pattern that shifts every 251 bytes, so a misplaced piece shows as a mismatch.
  std::string file(384 * 1024, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + i / 251);
  TestServer server;
  server.route("/api/v1/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(file, "application/octet-stream");
  });
  server.route("/api/v1/part", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  // One budget shared through the settings and set for both directions. Only requests made with
  // Timing::transfer take from it.
  auto budget = std::make_shared<BandwidthBudget>();
  budget->set_limit(Direction::up, 1024 * 1024);
  budget->set_limit(Direction::down, 1024 * 1024);
  const ApiClient client = make_client(server.base(), HttpSettings{.bandwidth = budget});

  const auto bytes = std::as_bytes(std::span(file));
  const std::size_t streamed_length = 128 * 1024;
  // A body produced on demand: each call copies the next slice of the first 128 KiB into the given
  // buffer and returns how many bytes it wrote, 0 once the length is reached.
  const auto streamed_part = StreamedBody{
      streamed_length, [&, at = std::size_t{0}](std::span<std::byte> into) mutable {
        const std::size_t count = std::min(into.size(), streamed_length - at);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), count, into.begin());
        at += count;
        return tl::expected<std::size_t, ApiError>(count);
      }};
  struct Part {
    Body body;
    std::string seen;
  };
  // The empty raw body takes nothing from the budget, so the bytes granted upward add up to the
  // raw file plus the streamed length.
  const Part parts[] = {{RawBody{bytes}, file},
                        {RawBody{}, ""},
                        {streamed_part, file.substr(0, streamed_length)}};
  for (const auto& part : parts) {
    auto sent = client.send(client.request(Method::Put, "/part", part.body, Timing::transfer));
    ASSERT_TRUE(sent) << sent.error().display_text();
    EXPECT_EQ(server.last().body, part.seen);
    EXPECT_EQ(server.last().header("Content-Length"), std::to_string(part.seen.size()));
  }
  EXPECT_EQ(budget->granted(Direction::up), file.size() + streamed_length);

  std::string received;
  auto streamed =
      client.send_streamed(client.request(Method::Get, "/file", NoBody{}, Timing::transfer),
                           [&](std::span<const std::byte> piece) {
                             received.append(reinterpret_cast<const char*>(piece.data()),
                                             piece.size());
                             return tl::expected<void, ApiError>{};
                           });
  ASSERT_TRUE(streamed) << streamed.error().display_text();
  EXPECT_TRUE(received == file);
  auto kept = client.send(client.request(Method::Get, "/file", NoBody{}, Timing::transfer));
  ASSERT_TRUE(kept) << kept.error().display_text();
  EXPECT_TRUE(kept->body == file);
  // The streamed and the collected download both count, each once.
  EXPECT_EQ(budget->granted(Direction::down), 2 * file.size());

  // Calls move as fast as ever, whatever they carry.
  ASSERT_TRUE(client.send(client.request(Method::Get, "/file")));
  ASSERT_TRUE(client.send(client.request(Method::Put, "/part", RawBody{bytes})));
  // Requests made without Timing::transfer leave both counters where they were.
  EXPECT_EQ(budget->granted(Direction::down), 2 * file.size());
  EXPECT_EQ(budget->granted(Direction::up), file.size() + streamed_length);
}

// The stall rule is the client's own, and holds with or without limits.
TEST(HttpClientBandwidthTest, AStalledTransferStillEndsUnderALimit) {
  // The stall error's text states the rule's byte and time figures, and it is the same whether or
  // not a budget slows the download.
  for (const bool limited : {false, true}) {
    SCOPED_TRACE(limited);
    std::atomic<bool> release = false;
    TestServer server;
    route_stall(server, release);
    server.start();
    HttpSettings settings = transfer_limits();
    if (limited) {
      settings.bandwidth = std::make_shared<BandwidthBudget>();
      settings.bandwidth->set_limit(Direction::down, 1024 * 1024);
    }
    const ApiClient client = make_client(server.base(), settings);
    auto streamed = client.send_streamed(
        client.request(Method::Get, "/stall", NoBody{}, Timing::transfer),
        [](std::span<const std::byte>) { return tl::expected<void, ApiError>{}; });
    release = true;
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(),
              ApiError::network("передача остановилась: меньше 1 байт в секунду за 1 с"));
  }
}

}  // namespace
}  // namespace ostrel::api
