// What the part and content stores share: their folder and the text of a failed file call.
#pragma once

#include <string>

#include "base/result.h"

namespace ostrel::devdisk {

// "Ошибка хранилища: " and the system's text for `code`.
tl::unexpected<Error> storage_error(int code);

// Makes `folder` and its parents when missing; nothing for an empty name.
Result<void> make_storage_folder(const std::string& folder);

}  // namespace ostrel::devdisk
