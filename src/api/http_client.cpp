#include "api/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "api/connection_pool.h"
#include "api/reply_check.h"
#include "base/program_version.h"

namespace ostrel::api {
namespace {

// Pieces handed to a streaming sink stay this small.
constexpr std::size_t kSinkPieceBytes = 8 * 1024;
// A streamed body is read from the connection this much at a time: a read per 8 KiB cost a
// large file more processor time than everything else its download does.
constexpr long kStreamBufferBytes = 256 * 1024;

bool is_success(long status) { return status >= 200 && status <= 299; }

const char* method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  return "GET";
}

// The bytes a request sends and how they are labelled.
struct Payload {
  bool json = false;
  std::string json_text;                   // when json
  const StreamedBody* streamed = nullptr;  // when its bytes are taken as they go out
  std::string_view raw;                    // otherwise; owned by the caller

  std::string_view bytes() const {
    if (json) return json_text;
    return raw.data() != nullptr ? raw : "";  // libcurl wants a pointer even for no bytes
  }
};

// nullopt for a request that sends no body at all.
tl::expected<std::optional<Payload>, ApiError> payload_of(const Request& request) {
  if (const auto* json = std::get_if<JsonBody>(&request.body)) {
    try {
      return Payload{true, json->value.dump(), nullptr, {}};
    } catch (const std::exception& e) {  // e.g. a text that is not valid UTF-8
      return tl::unexpected(ApiError::network(e.what()));
    }
  }
  if (const auto* raw = std::get_if<RawBody>(&request.body)) {
    return Payload{
        false, {}, nullptr, {reinterpret_cast<const char*>(raw->bytes.data()), raw->bytes.size()}};
  }
  if (const auto* streamed = std::get_if<StreamedBody>(&request.body)) {
    return Payload{false, {}, streamed, {}};
  }
  if (request.method == Method::Post || request.method == Method::Put ||
      request.method == Method::Patch) {
    return Payload{};  // an empty body with "Content-Length: 0"
  }
  return std::nullopt;
}

struct Transfer {
  CURL* easy = nullptr;
  const BodySink* sink = nullptr;
  std::size_t max_body = 0;
  std::string body;  // the whole body, unless a 2xx body goes to the sink; at most max_body
  std::optional<ApiError> sink_error;  // also a streamed request body's failure
  const StreamedBody* source = nullptr;
  std::uint64_t left_to_send = 0;  // of the source's bytes
  const std::atomic<bool>* cancel = nullptr;
  // A transfer's: the limits it shares (may be null) and its stall rule; a call has neither.
  BandwidthBudget* budget = nullptr;
  // Whether the reply is the file: the short reply to a part sent never waits behind downloads.
  bool reply_is_file = false;
  std::optional<StallWatch> stall;
  bool stalled = false;

  // How much of `wanted` bytes go at once in `direction`: all of them without a limit.
  std::size_t piece(Direction direction, std::size_t wanted) const {
    if (budget == nullptr || !budget->limited(direction)) return wanted;
    return std::min(wanted, BandwidthBudget::kPieceBytes);
  }

  // Waits for the budget to let `bytes` move; false (with the failure kept) when cancelled.
  bool wait_for_budget(Direction direction, std::size_t bytes) {
    if (budget == nullptr || !budget->limited(direction)) return true;
    const auto start = std::chrono::steady_clock::now();
    const bool granted = budget->take(direction, bytes, cancel);
    if (stall) stall->add_wait(std::chrono::steady_clock::now() - start);
    if (!granted) sink_error = ApiError::network(std::string(kCancelledText));
    return granted;
  }
};

// Hands a 2xx body piece to the sink, or keeps a body in memory; false (with the failure kept
// when it is the client's) breaks the transfer off.
bool take_body(Transfer& transfer, std::span<const std::byte> bytes, bool success) {
  if (transfer.sink != nullptr && success) {
    for (auto rest = bytes; !rest.empty();) {
      const auto piece = rest.first(std::min(rest.size(), kSinkPieceBytes));
      rest = rest.subspan(piece.size());
      auto taken = (*transfer.sink)(piece);
      if (!taken) {
        transfer.sink_error = std::move(taken).error();
        return false;
      }
    }
    return true;
  }
  if (bytes.size() > transfer.max_body - transfer.body.size()) {
    // A refusal this long breaks off too and counts as one whose body could not be read.
    if (success) {
      transfer.sink_error =
          ApiError::network(fmt::format("ответ сервера длиннее {} байт", transfer.max_body));
    }
    return false;
  }
  transfer.body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}

size_t on_body(char* data, size_t, size_t length, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  const bool success = is_success(status);
  try {
    for (auto rest = std::as_bytes(std::span(data, length)); !rest.empty();) {
      // A refusal's body is a short text, not the file.
      const bool limited = success && transfer.reply_is_file;
      const auto piece =
          rest.first(limited ? transfer.piece(Direction::down, rest.size()) : rest.size());
      rest = rest.subspan(piece.size());
      if (limited && !transfer.wait_for_budget(Direction::down, piece.size())) return 0;
      if (!take_body(transfer, piece, success)) return 0;
    }
  } catch (const std::exception& e) {
    transfer.sink_error = ApiError::network(e.what());
    return 0;
  }
  return length;
}

size_t on_send(char* into, size_t size, size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto room = transfer.piece(
      Direction::up, static_cast<std::size_t>(
                         std::min<std::uint64_t>(std::uint64_t{size} * count, transfer.left_to_send)));
  if (room == 0) return 0;
  try {
    if (!transfer.wait_for_budget(Direction::up, room)) return CURL_READFUNC_ABORT;
    auto filled = transfer.source->fill(std::as_writable_bytes(std::span(into, room)));
    if (filled && (*filled == 0 || *filled > room)) {
      filled = tl::unexpected(ApiError::network("тело запроса короче объявленного"));
    }
    if (!filled) {
      transfer.sink_error = std::move(filled).error();
      return CURL_READFUNC_ABORT;
    }
    transfer.left_to_send -= *filled;
    return *filled;
  } catch (const std::exception& e) {
    transfer.sink_error = ApiError::network(e.what());
    return CURL_READFUNC_ABORT;
  }
}

// Collects the first failing curl_easy_setopt so one check covers them all.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <class Value>
  void set(CURLoption option, Value value) {
    const CURLcode code = curl_easy_setopt(easy_, option, value);
    if (first_failure_ == CURLE_OK) first_failure_ = code;
  }
  CURLcode first_failure() const { return first_failure_; }

 private:
  CURL* easy_;
  CURLcode first_failure_ = CURLE_OK;
};

bool append_header(detail::HeaderList& list, const std::string& line) {
  curl_slist* extended = curl_slist_append(list.get(), line.c_str());
  if (extended == nullptr) return false;
  (void)list.release();  // the head stays the same once the list is non-empty
  list.reset(extended);
  return true;
}

tl::expected<detail::HeaderList, ApiError> headers_for(const Request& request,
                                                       const std::optional<Payload>& payload) {
  detail::HeaderList headers;
  bool built = true;
  if (!request.bearer_token.empty()) {
    built &= append_header(headers, "Authorization: Bearer " + request.bearer_token);
  }
  if (payload) {
    // An empty value removes libcurl's own form-encoding label from non-JSON bodies.
    built &=
        append_header(headers, payload->json ? "Content-Type: application/json" : "Content-Type:");
    // Bodies go out at once instead of waiting for "100 Continue".
    built &= append_header(headers, "Expect:");
  }
  if (!built) return tl::unexpected(ApiError::network(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  return headers;
}

bool cancelled(const HttpSettings& settings) {
  return settings.cancel != nullptr && settings.cancel->load();
}

// libcurl calls this while a transfer runs, also while it waits on a silent peer (at least
// once a second), never while a callback of ours waits for the budget.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.cancel != nullptr && transfer.cancel->load()) return 1;
  if (transfer.stall && !transfer.stall->moving(static_cast<std::uint64_t>(received + sent),
                                                std::chrono::steady_clock::now())) {
    transfer.stalled = true;
    return 1;
  }
  return 0;
}

// The bytes of a RawBody handed out as they go, for a transfer that a limit may hold back.
StreamedBody stream_of(std::span<const std::byte> bytes) {
  return StreamedBody{bytes.size(),
                      [bytes, at = std::size_t{0}](
                          std::span<std::byte> into) mutable -> tl::expected<std::size_t, ApiError> {
                        const std::size_t count = std::min(into.size(), bytes.size() - at);
                        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), count,
                                    into.begin());
                        at += count;
                        return count;
                      }};
}

std::string transport_text(CURLcode code, const char* error_buffer) {
  if (error_buffer[0] != '\0') return error_buffer;
  return curl_easy_strerror(code);
}

tl::expected<ProxyRoute, ApiError> route_for(const HttpSettings& settings, const std::string& url) {
  if (settings.proxy == nullptr) return ProxyRoute{};
  auto route = settings.proxy->route_for(url);
  if (!route) {
    return tl::unexpected(
        ApiError::network(fmt::format("Не удалось узнать системный прокси: {}", route.error())));
  }
  return std::move(*route);
}

// A proxy that refused or could not be reached, told as such; nullopt when the failure was
// not the proxy's.
std::optional<ApiError> proxy_failure(CURL* easy, CURLcode code, long status,
                                      const ProxyRoute& route) {
  if (route.url.empty()) return std::nullopt;
  const auto unreachable = [&] {
    return ApiError::network(fmt::format(fmt::runtime(kProxyUnreachableText), route.shown));
  };
  const auto refused = [] { return ApiError::network(std::string(kProxyRefusedText)); };
  long connect_status = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_status);
  if (status == 407 || connect_status == 407) return refused();
  if (code == CURLE_COULDNT_RESOLVE_PROXY) return unreachable();
  if (code == CURLE_COULDNT_CONNECT) {
    // Through a SOCKS proxy the same code also means the proxy could not reach the server.
    long proxy_error = CURLPX_OK;
    curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &proxy_error);
    if (proxy_error == CURLPX_OK) return unreachable();
  }
  if (code == CURLE_PROXY) {
    long proxy_error = CURLPX_OK;
    curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &proxy_error);
    if (proxy_error == CURLPX_USER_REJECTED || proxy_error == CURLPX_NO_AUTH) return refused();
  }
  return std::nullopt;
}

}  // namespace

std::string user_agent() { return fmt::format("Ostrel desktop/{}", program_version()); }

Result<HttpClient> HttpClient::create(HttpSettings settings) {
  auto pool = TRY(detail::ConnectionPool::create());
  return HttpClient(std::move(pool), settings);
}

HttpClient::HttpClient(std::shared_ptr<detail::ConnectionPool> pool, HttpSettings settings)
    : pool_(std::move(pool)), settings_(settings) {}

tl::expected<Response, ApiError> HttpClient::send(const Request& request) const {
  return perform(request, nullptr);
}

tl::expected<void, ApiError> HttpClient::send_streamed(const Request& request,
                                                       const BodySink& sink) const {
  return perform(request, &sink).map([](Response&&) {});
}

tl::expected<Response, ApiError> HttpClient::perform(const Request& request,
                                                     const BodySink* sink) const {
  if (cancelled(settings_)) return tl::unexpected(ApiError::network(std::string(kCancelledText)));
  const auto payload = payload_of(request);
  if (!payload) return tl::unexpected(payload.error());
  const auto headers = headers_for(request, *payload);
  if (!headers) return tl::unexpected(headers.error());

  const auto route = route_for(settings_, request.url);
  if (!route) return tl::unexpected(route.error());

  auto lease = pool_->acquire();
  if (!lease) return tl::unexpected(ApiError::network(lease.error().text));
  CURL* easy = lease->get();

  Transfer transfer;
  transfer.easy = easy;
  transfer.sink = sink;
  transfer.max_body = settings_.max_reply_bytes;
  transfer.cancel = settings_.cancel.get();
  if (request.timing == Timing::transfer) {
    transfer.budget = settings_.bandwidth.get();
    transfer.reply_is_file = !*payload;
    // Our own rule rather than libcurl's, which would count waiting for the budget as stalling.
    transfer.stall.emplace(settings_.low_speed_bytes, settings_.low_speed_time,
                           std::chrono::steady_clock::now());
  }
  // A body in memory goes out from there, unless a limit may have to hold it back.
  std::optional<StreamedBody> raw_stream;
  if (*payload && (*payload)->streamed == nullptr && transfer.budget != nullptr) {
    if (const auto* raw = std::get_if<RawBody>(&request.body)) raw_stream = stream_of(raw->bytes);
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string agent = user_agent();
  Options options(easy);
  options.set(CURLOPT_ERRORBUFFER, error_buffer);
  options.set(CURLOPT_URL, request.url.c_str());
  // The service speaks HTTP(S) only; no typed address may reach a file or another protocol.
  options.set(CURLOPT_PROTOCOLS_STR, "http,https");
  options.set(CURLOPT_NOSIGNAL, 1L);
  options.set(CURLOPT_USERAGENT, agent.c_str());
  // Always set: an unset proxy would let libcurl take one from the environment on its own, and
  // an empty one means a direct connection.
  options.set(CURLOPT_PROXY, route->url.c_str());
  options.set(CURLOPT_NOPROXY, "");
  if (!route->user.empty()) {
    options.set(CURLOPT_PROXYUSERNAME, route->user.c_str());
    options.set(CURLOPT_PROXYPASSWORD, route->password.c_str());
  }
  options.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  if (request.timing == Timing::call) {
    options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.total_timeout.count()));
  }
  options.set(CURLOPT_WRITEFUNCTION, &on_body);
  options.set(CURLOPT_WRITEDATA, &transfer);
  if (sink != nullptr) options.set(CURLOPT_BUFFERSIZE, kStreamBufferBytes);
  if (*headers) options.set(CURLOPT_HTTPHEADER, headers->get());
  if (transfer.cancel != nullptr || transfer.stall) {
    options.set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    options.set(CURLOPT_XFERINFODATA, &transfer);
    options.set(CURLOPT_NOPROGRESS, 0L);
  }
  if (*payload && ((*payload)->streamed != nullptr || raw_stream)) {
    transfer.source = raw_stream ? &*raw_stream : (*payload)->streamed;
    transfer.left_to_send = transfer.source->length;
    options.set(CURLOPT_UPLOAD, 1L);
    options.set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(transfer.left_to_send));
    options.set(CURLOPT_READFUNCTION, &on_send);
    options.set(CURLOPT_READDATA, &transfer);
    if (request.method != Method::Put)
      options.set(CURLOPT_CUSTOMREQUEST, method_name(request.method));
  } else if (*payload) {
    const std::string_view bytes = (*payload)->bytes();
    options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    options.set(CURLOPT_POSTFIELDS, bytes.data());
    if (request.method != Method::Post)
      options.set(CURLOPT_CUSTOMREQUEST, method_name(request.method));
  } else if (request.method != Method::Get) {
    options.set(CURLOPT_CUSTOMREQUEST, method_name(request.method));
  }
  if (options.first_failure() != CURLE_OK) {
    return tl::unexpected(ApiError::network(curl_easy_strerror(options.first_failure())));
  }

  const CURLcode code = curl_easy_perform(easy);
  if (code == CURLE_ABORTED_BY_CALLBACK && cancelled(settings_)) {
    return tl::unexpected(ApiError::network(std::string(kCancelledText)));
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stalled) {
    return tl::unexpected(ApiError::network(fmt::format(fmt::runtime(kStalledText),
                                                        settings_.low_speed_bytes,
                                                        settings_.low_speed_time.count())));
  }
  if (transfer.sink_error) return tl::unexpected(std::move(*transfer.sink_error));
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (auto refused = proxy_failure(easy, code, status, *route)) {
    return tl::unexpected(std::move(*refused));
  }
  if (status < 200 || (is_success(status) && code != CURLE_OK)) {
    return tl::unexpected(ApiError::network(transport_text(code, error_buffer)));
  }
  if (!is_success(status)) {
    // A refusal whose body broke off still counts, with an unreadable (empty) body.
    return tl::unexpected(error_for_reply(status, code == CURLE_OK ? transfer.body : ""));
  }
  return Response{status, std::move(transfer.body)};
}

}  // namespace ostrel::api
