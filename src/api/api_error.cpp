/*
 * Turns an ApiError into user text: fixed texts for Unauthorized and NeedCode, a prefixed
 * transport text for Network, the server's detail otherwise.
 */
#include "api/api_error.h"

#include <fmt/format.h>

namespace ostrel::api {

std::string ApiError::display_text() const {
  switch (kind_) {
    case Kind::Unauthorized:
      return "Требуется вход";
    case Kind::NeedCode:
      return "Введите код из приложения";
    case Kind::Network:
      return fmt::format("Нет связи с сервером: {}", payload_);
    case Kind::Conflict:
    case Kind::Forbidden:
    case Kind::Server:
      break;
  }
  return payload_;
}

std::string ApiError::ui_text() const {
  // A marker the UI checks for, not a sentence.
  if (kind_ == Kind::NeedCode) return "need_totp";
  return display_text();
}

}  // namespace ostrel::api
