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

namespace ostrel::engine {

// The engine's own working folder directly in a root.
inline constexpr std::string_view kWorkFolderName = ".ostrel";

// One directory entry found by the walk.
struct LocalItem {
  std::int64_t size = 0;   // 0 for a directory
  std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
  bool is_dir = false;

  bool operator==(const LocalItem&) const = default;
};

// Relative path ("a/b/c") to item, ordered byte by byte.
using LocalListing = std::map<std::string, LocalItem, std::less<>>;

// The personal tree skips the backup area and the company root at its top; the
// company tree lists them like any other name.
enum class ScanKind { personal, company };

// The ignore rule for one name, compared as bytes: office lock and temporary files,
// and the desktop's thumbnail and folder-settings files.
bool is_ignored(std::string_view name);

// Walks below `root` without following symbolic links, which are neither listed nor
// entered. Left out with everything below them: ".ostrel" at the top, the personal
// exclusions at the top (personal scan), ignored names at any depth, and names that
// are not valid UTF-8 (they could only be synced under another name). Other special
// files are listed like files.
LocalListing scan(const std::filesystem::path& root, ScanKind kind);

}  // namespace ostrel::engine
