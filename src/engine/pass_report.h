// What a sync pass did that a user with a hidden window should hear about.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::engine {

// A new folder of the disk that the pass found waiting for the user.
struct NewFolder {
  std::string path;  // as the user sees it
  std::int64_t size = 0;
  bool operator==(const NewFolder&) const = default;
};

struct PassReport {
  // The conflict copies made, as the user sees their paths.
  std::vector<std::string> conflict_copies;
  // Moved to the computer's trash because they were deleted on the disk.
  std::size_t trashed_files = 0;
  std::size_t trashed_folders = 0;
  // New folders of the disk that wait for the user before they come down.
  std::vector<NewFolder> new_folders;

  bool empty() const {
    return conflict_copies.empty() && trashed_files == 0 && trashed_folders == 0 &&
           new_folders.empty();
  }
  bool operator==(const PassReport&) const = default;
};

}  // namespace ostrel::engine
