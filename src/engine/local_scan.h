// The local listing of a sync root and the file-name ignore rule.
//
// The walk never fails: what it cannot read (permission denied, vanished while
// walking) looks empty; folders it may not read are named to the caller who asks.
// It reads directory listings and metadata only. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/name_rules.h"
#include "engine/tree_views.h"

namespace ostrel::engine {

// The personal tree skips the backup area and the company root at its top; the
// company tree lists them like any other name.
enum class ScanKind { personal, company };

// Walks below `root` without following symbolic links, which are neither listed nor
// entered. Left out with everything below them: ".ostrel" at the top, the personal
// exclusions at the top (personal scan), ignored names at any depth, and names that
// are not valid UTF-8 (they could only be synced under another name). Only folders and
// regular files are listed: pipes, sockets and devices have no content to sync.
// One fstatat per name and no allocation per name; `expected_items` (the size of the last
// listing, say) saves growing the table step by step. `unreadable`, when given, receives the
// paths of listed folders whose content this user may not list or look at: what they hold is
// unknown, not gone.
// Whether the scan leaves out `name` found `depth` folders below the root (1: at its top), and
// with it everything below it.
bool scan_leaves_out(std::string_view name, int depth, ScanKind kind);

LocalListing scan(const std::filesystem::path& root, ScanKind kind, std::size_t expected_items = 0,
                  std::vector<std::string>* unreadable = nullptr);

}  // namespace ostrel::engine
