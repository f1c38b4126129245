// The signed-in device's view of the disk service: base address, device token and HTTP client.
//
// Copies ("clones") share the HTTP client's connections and may be used on different threads
// at the same time; an ApiClient itself is immutable. Every call blocks its thread.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "api/api_error.h"
#include "api/http_client.h"
#include "api/json_record.h"
#include "base/result.h"

namespace ostrel::api {

// A typed server address without surrounding white space and without any trailing "/".
std::string normalize_server(std::string_view typed);

// "{server}/api/v1{path}"; `path` begins with "/" and may carry a query string.
std::string api_url(std::string_view server, std::string_view path);

class ApiClient {
 public:
  // Normalizes `server` and builds a fresh HTTP client; fails with "HTTP-клиент" when the
  // HTTP or TLS layer cannot be set up.
  static Result<ApiClient> create(std::string_view server, std::string token,
                                  HttpSettings settings = {});

  const std::string& server() const noexcept { return server_; }

  // An authorised request for `path` under /api/v1.
  Request request(Method method, std::string_view path, Body body = NoBody{},
                  Timing timing = Timing::call) const;

  // Checked replies, as HttpClient::send / send_streamed.
  tl::expected<Response, ApiError> send(const Request& request) const {
    return http_.send(request);
  }
  tl::expected<void, ApiError> send_streamed(const Request& request, const BodySink& sink) const {
    return http_.send_streamed(request, sink);
  }

  // One request whose 2xx reply body is decoded into the record T.
  template <class T>
  tl::expected<T, ApiError> fetch(Method method, std::string_view path,
                                  Body body = NoBody{}) const {
    return send(request(method, path, std::move(body))).and_then([](Response&& response) {
      return decode<T>(response.body);
    });
  }

 private:
  ApiClient(std::string server, std::string token, HttpClient http)
      : server_(std::move(server)), token_(std::move(token)), http_(std::move(http)) {}

  std::string server_;
  std::string token_;  // never logged, never part of an error text
  HttpClient http_;
};

}  // namespace ostrel::api
