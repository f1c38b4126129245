// The walk of one backup source: the regular files below its folder, each under the name it gets
// on the disk, and what could not be read.
//
// The sync engine's scan is not used here: it takes a folder it cannot read for an empty one,
// leaves out names that are not UTF-8 and holds one open folder per level; a backup must report
// the first, keep the second under a name of their own and walk any depth.
//
// Reads directory listings and metadata only. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/rooted_dir.h"

namespace ostrel::backup {

// A regular file found by the walk.
struct ScannedFile {
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
  // The path below the source as the file system spells it (the key is its text form, with
  // invalid UTF-8 replaced, which may not name the file).
  std::string local;
  bool operator==(const ScannedFile&) const = default;
};

// Relative path ("a/b/c", each name as stored on the disk: see stored_name) → the file, ordered
// byte by byte.
using ScanMap = std::map<std::string, ScannedFile, std::less<>>;

// What one walk found.
struct Scan {
  ScanMap files{};
  // Folders (or entries) that could not be read, as relative paths → the system's text. What
  // lies below them was not seen, so it is neither copied nor taken as deleted.
  std::map<std::string, std::string> unread{};
  // Entries left out because an entry of the same folder already takes the name they would
  // get on the disk.
  std::vector<std::string> clashes{};
};

// The name a file or folder gets on the disk: the name itself when it is valid UTF-8 and fits
// one name on the disk; otherwise the name with invalid bytes replaced, cut to fit, and a tag
// made from its bytes ("~" and eight hex digits, before the extension), so that two names that
// differ only in their invalid bytes keep apart, run after run.
std::string stored_name(std::string_view name);

// Walks the folder `root` without following symbolic links, holding a bounded number of open
// folders however deep the tree. Left out with everything below them: ignored names, "System
// Volume Information", "$RECYCLE.BIN", ".ostrel", and the sync folder `sync_folder` (whole
// components compared). Only regular files are listed; what cannot be read is noted.
Scan walk_source(const RootedDir& root, const std::optional<std::string>& sync_folder);
// The same from a path; a root that cannot be opened is noted as unread under "".
Scan walk_source(const std::filesystem::path& root, const std::optional<std::string>& sync_folder);

}  // namespace ostrel::backup
