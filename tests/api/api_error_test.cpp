/*
 * Checks, case by case, how each ApiError constructor renders for display and for the interface,
 * and which reply bodies give up their own detail text through detail_of. need_code is the only
 * error whose two renderings differ. A network error shows its cause behind a fixed
 * connection-lost prefix, and every other text passes through unchanged.
 */
#include "api/api_error.h"

#include <gtest/gtest.h>

#include "api/reply_check.h"

namespace ostrel::api {
namespace {

TEST(ApiErrorTest, DisplayAndUiTexts) {
  struct Case {
    ApiError error;
    std::string display;
    std::string ui;
  };
  const Case cases[] = {
      {ApiError::unauthorized(), "Требуется вход", "Требуется вход"},
      {ApiError::need_code(), "Введите код из приложения", "need_totp"},
      {ApiError::conflict("Версия устарела"), "Версия устарела", "Версия устарела"},
      {ApiError::forbidden("Только чтение"), "Только чтение", "Только чтение"},
      {ApiError::server("Сервер вернул ошибку"), "Сервер вернул ошибку", "Сервер вернул ошибку"},
      {ApiError::network("Connection refused"), "Нет связи с сервером: Connection refused",
       "Нет связи с сервером: Connection refused"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display_text(), c.display);
    EXPECT_EQ(c.error.ui_text(), c.ui);
  }
}

// A body yields its own detail only when the whole body parses as one JSON object whose "detail"
// is a string, even an empty one. Arrays, nested objects, null, other keys, trailing text after
// the object, HTML and an empty body all fall back to the generic server-error text.
TEST(ReplyCheckTest, DetailOnlyFromAStringUnderDetailInAnObject) {
  struct Case {
    std::string body;
    std::string detail;
  };
  const Case cases[] = {
      {R"({"detail": "Папка уже существует", "code": 7})", "Папка уже существует"},
      {R"({"detail": ""})", ""},
      {R"({"detail": ["a", "b"]})", "Сервер вернул ошибку"},
      {R"({"detail": {"msg": "x"}})", "Сервер вернул ошибку"},
      {R"({"detail": null})", "Сервер вернул ошибку"},
      {R"({"message": "x"})", "Сервер вернул ошибку"},
      {R"(["detail", "x"])", "Сервер вернул ошибку"},
      {R"("detail")", "Сервер вернул ошибку"},
      {R"({"detail": "x"} trailing)", "Сервер вернул ошибку"},
      {"<html><body>502 Bad Gateway</body></html>", "Сервер вернул ошибку"},
      {"", "Сервер вернул ошибку"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail_of(c.body), c.detail) << c.body;
}

}  // namespace
}  // namespace ostrel::api
