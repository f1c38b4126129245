// Downloads the computer refused to put in place because this user may not write into the folder
// that should hold them. The same version of the same node is not fetched again for that path
// until the folder changes: another folder there, or its permissions or content changed (its
// change time moves with any of these).
//
// Kept with a tree's other memory between passes; engine thread only.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ostrel::engine {

// What identifies a folder's state as far as a refusal goes. The change time moves with any change
// of its permissions or content; mode and owner tell a change within one tick of that clock.
struct FolderStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t changed_s = 0;  // the change time: seconds, and nanoseconds within them
  std::int64_t changed_ns = 0;
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  bool operator==(const FolderStamp&) const = default;
};

FolderStamp folder_stamp(const struct stat& info);

class RefusedPlacements {
 public:
  // Whether the download of `version_id` of `node_id` to `path` was refused while its folder
  // stood as `folder` does now.
  bool still_refused(std::string_view path, std::int64_t node_id,
                     std::optional<std::int64_t> version_id, const FolderStamp& folder) const;
  void refuse(std::string_view path, std::int64_t node_id, std::optional<std::int64_t> version_id,
              const FolderStamp& folder);
  void forget(std::string_view path);

 private:
  struct Refusal {
    std::int64_t node_id = 0;
    std::optional<std::int64_t> version_id;
    FolderStamp folder;
  };
  std::unordered_map<std::string, Refusal> refused_;
};

}  // namespace ostrel::engine
