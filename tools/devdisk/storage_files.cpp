/*
 * Builds the storage error text from a system error code, and makes the store folders together
 * with their parents.
 */
#include "devdisk/storage_files.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/system_text.h"

namespace ostrel::devdisk {

tl::unexpected<Error> storage_error(int code) {
  return fail(fmt::format("Ошибка хранилища: {}", system_text(code)));
}

Result<void> make_storage_folder(const std::string& folder) {
  // An empty name means the state is kept in memory, so no folder is made.
  if (folder.empty()) return {};
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return fail(fmt::format("Ошибка хранилища: {}: {}", folder, made.message()));
  return {};
}

}  // namespace ostrel::devdisk
