// What a sync pass did that a user with a hidden window should hear about.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ostrel::engine {

struct PassReport {
  // The conflict copies made, as the user sees their paths.
  std::vector<std::string> conflict_copies;
  // Moved to the computer's trash because they were deleted on the disk.
  std::size_t trashed_files = 0;
  std::size_t trashed_folders = 0;

  bool empty() const {
    return conflict_copies.empty() && trashed_files == 0 && trashed_folders == 0;
  }
  bool operator==(const PassReport&) const = default;
};

}  // namespace ostrel::engine
