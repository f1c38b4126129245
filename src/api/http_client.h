// A blocking HTTP client with the program's fixed settings, and the checking of every reply.
//
// `HttpClient` is cheap to copy; copies share one pool of connections and may be used from
// several threads at the same time. Every call blocks its thread until the reply has been
// read or a time-out struck. Nothing here logs, and no error text carries the bearer token.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "api/api_error.h"
#include "api/bandwidth.h"
#include "api/proxy.h"
#include "base/result.h"

namespace ostrel::api {

// A JSON reply, a feed page of some hundred thousand nodes included, stays well below this.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024 * 1024;

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{15'000};
  // Covers connecting, sending the body and reading the whole reply body of a call.
  std::chrono::milliseconds total_timeout{600'000};
  // A transfer has no total limit; it ends once fewer than `low_speed_bytes` a second have
  // moved for `low_speed_time` (waiting for the reply included, waiting for `bandwidth` not).
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
  // Once this turns true, transfers in flight break off (within about a second even while
  // nothing arrives) and no new request is sent; both fail as Network with kCancelledText.
  // Lets the program quit without waiting for the network.
  std::shared_ptr<const std::atomic<bool>> cancel{};
  // The most a reply body read into memory may hold (every reply but a streamed 2xx body): a
  // longer 2xx reply fails as Network, a longer refusal counts as one with an empty body.
  std::size_t max_reply_bytes = kMaxReplyBytes;
  // The proxy every request goes through; without one, every request goes direct (the
  // environment's proxy variables are never read behind the switch's back).
  std::shared_ptr<ProxySwitch> proxy{};
  // The speed limits every transfer shares (calls never wait for it); none: no limits. A
  // request body of a transfer is then always taken piece by piece, so a limit set while it
  // goes out reaches it.
  std::shared_ptr<BandwidthBudget> bandwidth{};
};

inline constexpr std::string_view kCancelledText = "передача прервана";
// Completed with `low_speed_bytes` and the seconds of `low_speed_time`.
inline constexpr std::string_view kStalledText =
    "передача остановилась: меньше {} байт в секунду за {} с";

// "Ostrel desktop/" and the program's version.
std::string user_agent();

enum class Method { Get, Post, Put, Patch, Delete };

struct NoBody {};
// Sent with Content-Type "application/json".
struct JsonBody {
  nlohmann::json value;
};
// Sent as it is, without a Content-Type. The bytes are not copied: they must outlive the call.
struct RawBody {
  std::span<const std::byte> bytes;
};
// Sent without a Content-Type, `length` bytes taken from `fill` while the request goes out, so
// they never need to be in memory at once. `fill` writes the next bytes into the start of `into`
// (at most its size, never beyond `length` in all) and returns how many; 0 or an error breaks the
// call off with that error (Network when there is none).
struct StreamedBody {
  std::uint64_t length = 0;
  std::function<tl::expected<std::size_t, ApiError>(std::span<std::byte> into)> fill;
};
using Body = std::variant<NoBody, JsonBody, RawBody, StreamedBody>;

// Which time limit a request runs under. A call (JSON in, JSON out) is small and ends at the
// total limit. A transfer (a file download, a part upload) grows with the file: on an ordinary
// line a large one needs longer than any total limit, so it runs as long as it keeps moving.
enum class Timing { call, transfer };

struct Request {
  Method method = Method::Get;
  std::string url;
  // Sent as "Authorization: Bearer {}" unless empty.
  std::string bearer_token;
  Body body;
  Timing timing = Timing::call;
};

// A reply with a status in 200..299.
struct Response {
  long status = 0;
  std::string body;
};

// Receives a 2xx reply body piece by piece (at most 8 KiB each). An error stops the transfer
// and becomes the call's result.
using BodySink = std::function<tl::expected<void, ApiError>(std::span<const std::byte>)>;

namespace detail {
class ConnectionPool;
}

class HttpClient {
 public:
  // Fails with "HTTP-клиент" when the HTTP or TLS layer cannot be set up.
  static Result<HttpClient> create(HttpSettings settings = {});

  // Sends the request and reads the whole reply. A 2xx reply is returned as it is; any other
  // status gives its ApiError (detail from the body); a failure before a status arrived, or a
  // 2xx body broken off, gives Network with the transport's text. A body longer than
  // settings().max_reply_bytes is not read on: Network for a 2xx reply, an empty detail else.
  tl::expected<Response, ApiError> send(const Request& request) const;

  // As send, but a 2xx reply body goes to `sink` instead of memory. A non-2xx body is still
  // read for its detail and never reaches the sink.
  tl::expected<void, ApiError> send_streamed(const Request& request, const BodySink& sink) const;

  const HttpSettings& settings() const noexcept { return settings_; }

 private:
  HttpClient(std::shared_ptr<detail::ConnectionPool> pool, HttpSettings settings);

  tl::expected<Response, ApiError> perform(const Request& request, const BodySink* sink) const;

  std::shared_ptr<detail::ConnectionPool> pool_;
  HttpSettings settings_;
};

}  // namespace ostrel::api
