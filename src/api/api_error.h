// The failure of every call to the disk service, and the texts the user sees for it.
#pragma once

#include <optional>
#include <string>

namespace ostrel::api {

class ApiError {
 public:
  enum class Kind {
    Unauthorized,  // 401
    NeedCode,      // 428: the account wants the authenticator code
    Conflict,      // 409, with the server's detail text
    Forbidden,     // 403, with the server's detail text
    Server,        // any other status outside 200..299, with the server's detail text
    Network,       // no status arrived, or a 2xx body did not decode; carries the transport's text
  };

  static ApiError unauthorized() { return ApiError(Kind::Unauthorized, {}); }
  static ApiError need_code() { return ApiError(Kind::NeedCode, {}); }
  static ApiError conflict(std::string detail) {
    return ApiError(Kind::Conflict, std::move(detail));
  }
  static ApiError forbidden(std::string detail) {
    return ApiError(Kind::Forbidden, std::move(detail));
  }
  // `status` is the reply's HTTP status when the error came from a reply.
  static ApiError server(std::string detail, std::optional<long> status = std::nullopt) {
    ApiError error(Kind::Server, std::move(detail));
    error.status_ = status;
    return error;
  }
  static ApiError network(std::string transport_text) {
    return ApiError(Kind::Network, std::move(transport_text));
  }

  Kind kind() const noexcept { return kind_; }
  // The detail or transport text; empty for Unauthorized and NeedCode.
  const std::string& payload() const noexcept { return payload_; }

  // The HTTP status of a Server error that came from a reply (e.g. 404), for the few calls
  // that give one status a meaning of its own; absent otherwise.
  std::optional<long> status() const noexcept { return status_; }

  // What the user sees, e.g. "Требуется вход" or "Нет связи с сервером: {}".
  std::string display_text() const;
  // What a command hands to the UI: "need_totp" for NeedCode, else the display text.
  std::string ui_text() const;

  // Kind and text: the status only says where a Server error came from.
  bool operator==(const ApiError& other) const {
    return kind_ == other.kind_ && payload_ == other.payload_;
  }

 private:
  ApiError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::string payload_;
  std::optional<long> status_;
};

}  // namespace ostrel::api
