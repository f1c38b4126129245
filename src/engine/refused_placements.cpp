/*
 * Records, for each path, the node, version and folder stamp of a download that could not be put
 * in place, and says whether a new attempt would meet the same situation. A stamp is copied field
 * by field from a stat result. `refuse` replaces any earlier refusal for the path, and `forget`
 * drops it.
 */
#include "engine/refused_placements.h"

namespace ostrel::engine {

FolderStamp folder_stamp(const struct stat& info) {
  return FolderStamp{.device = static_cast<std::uint64_t>(info.st_dev),
                     .inode = static_cast<std::uint64_t>(info.st_ino),
                     .changed_s = static_cast<std::int64_t>(info.st_ctim.tv_sec),
                     .changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_nsec),
                     .mode = static_cast<std::uint32_t>(info.st_mode),
                     .owner = static_cast<std::uint32_t>(info.st_uid),
                     .group = static_cast<std::uint32_t>(info.st_gid)};
}

bool RefusedPlacements::still_refused(std::string_view path, std::int64_t node_id,
                                      std::optional<std::int64_t> version_id,
                                      const FolderStamp& folder) const {
  // The lookup builds a std::string key from the view on each call.
  const auto found = refused_.find(std::string(path));
  if (found == refused_.end()) return false;
  const Refusal& refusal = found->second;
  // All three must match. A nullopt version matches only nullopt, and a change in any stamp field
  // (device, inode, change time, mode, owner or group) ends the refusal, so the download is tried
  // again.
  return refusal.node_id == node_id && refusal.version_id == version_id && refusal.folder == folder;
}

void RefusedPlacements::refuse(std::string_view path, std::int64_t node_id,
                               std::optional<std::int64_t> version_id, const FolderStamp& folder) {
  refused_.insert_or_assign(std::string(path), Refusal{node_id, version_id, folder});
}

void RefusedPlacements::forget(std::string_view path) { refused_.erase(std::string(path)); }

}  // namespace ostrel::engine
