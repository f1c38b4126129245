// Writing a downloaded package to the fixed place an installer reads it from.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace ostrel::updates {

// Creates or empties `path` (never through a symbolic link), writable and readable by this user
// only, for writing.
Result<UniqueFd> create_package_file(const std::filesystem::path& path);

// Writes all of `bytes` at the file's position.
Result<void> write_all(int fd, std::span<const std::byte> bytes, const std::filesystem::path& path);

// Whether the file at `path` begins with `magic` (false when it cannot be read).
bool file_starts_with(const std::filesystem::path& path, std::string_view magic);

}  // namespace ostrel::updates
