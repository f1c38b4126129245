// Turning a non-2xx reply into an ApiError.
#pragma once

#include <string>
#include <string_view>

#include "api/api_error.h"

namespace ostrel::api {

// Shown when a refusal carries no usable "detail".
inline constexpr std::string_view kNoDetailText = "Сервер вернул ошибку";

// The server's "detail" string when `body` is a JSON object whose "detail" is a string,
// else kNoDetailText.
std::string detail_of(std::string_view body);

// The error for a reply with a status outside 200..299 and the body read from it (empty when
// the body could not be read). 401 and 428 ignore the body.
ApiError error_for_reply(long status, std::string_view body);

}  // namespace ostrel::api
