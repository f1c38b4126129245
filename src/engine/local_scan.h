// The local listing of a sync root and the file-name ignore rule.
//
// The walk never fails: what it cannot read (permission denied, vanished while
// walking) looks empty. It reads directory listings and metadata only. Safe to call
// from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/rooted_dir.h"
#include "engine/name_rules.h"

namespace ostrel::engine {

// One directory entry found by the walk.
struct LocalItem {
  std::int64_t size = 0;   // 0 for a directory
  std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
  bool is_dir = false;
  std::uint64_t inode = 0;  // tells a file replaced since the scan from the one seen

  bool operator==(const LocalItem&) const = default;
};

// The file as the scan saw it, to tell later whether it is still the same.
inline FileIdentity identity_of(const LocalItem& item) {
  return FileIdentity{.size = item.size,
                      .mtime = item.mtime,
                      .inode = item.inode,
                      .is_regular = !item.is_dir,
                      .is_dir = item.is_dir};
}

// Relative path ("a/b/c") to item, ordered byte by byte.
using LocalListing = std::map<std::string, LocalItem, std::less<>>;

// The personal tree skips the backup area and the company root at its top; the
// company tree lists them like any other name.
enum class ScanKind { personal, company };

// Walks below `root` without following symbolic links, which are neither listed nor
// entered. Left out with everything below them: ".ostrel" at the top, the personal
// exclusions at the top (personal scan), ignored names at any depth, and names that
// are not valid UTF-8 (they could only be synced under another name). Only folders and
// regular files are listed: pipes, sockets and devices have no content to sync.
LocalListing scan(const std::filesystem::path& root, ScanKind kind);

}  // namespace ostrel::engine
