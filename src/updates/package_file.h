// Writing a downloaded package to the fixed place an installer reads it from.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace ostrel::updates {

// Creates or empties `path` (never through a symbolic link), readable by this user only, and
// writes `bytes` into it.
Result<void> write_package_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace ostrel::updates
