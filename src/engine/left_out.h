// Folders the user keeps out of sync on this computer, as a pass sees them.
//
// A folder left out (or waiting for the user's word) is named by its node, so it stays out
// wherever it moves on the disk, and every node below it is out with it: a node moved into it
// goes out, one moved out of it comes in. What the pass must not see locally are the places its
// leftovers lie: the folder's path when it was left out (files changed here or new stay there,
// never uploaded) and its path on the disk now.
// Safe to call from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/tree_views.h"
#include "store/folder_choices.h"

namespace ostrel::engine {

// A folder left out as this pass finds it.
struct LeftOutFolder {
  std::int64_t node_id = 0;
  std::string local_path;    // where its leftovers stay
  std::string current_path;  // its path on the disk now; empty when the disk no longer has it
};

// A new folder of the disk that waits for the user's word before it comes down.
struct WaitingFolder {
  std::int64_t node_id = 0;
  std::string path;       // on the disk now
  std::int64_t size = 0;  // the total of its files when it was first seen
};

struct LeftOut {
  std::vector<LeftOutFolder> excluded;
  std::vector<WaitingFolder> waiting;
  // Local paths the pass leaves alone with everything below them, sorted, none below another.
  std::vector<std::string> hidden_roots;
  // The nodes taken out of the remote path map.
  std::unordered_set<std::int64_t> removed_ids;

  bool empty() const { return hidden_roots.empty() && removed_ids.empty(); }
};

// Whether `path` is `root` or lies below it.
bool is_at_or_below(std::string_view path, std::string_view root);

// The hidden root that holds `path`, or null.
const std::string* hidden_root_of(const LeftOut& left_out, std::string_view path);

// Takes every node at or below a folder left out or waiting out of `map` and tells where the
// pass must not look. A hidden place that the map (as left) still holds is not hidden: another
// folder of the disk synced there takes it, and what stayed there is merged with it as usual.
LeftOut leave_out(RemotePathMap& map, std::span<const store::FolderChoiceRow> choices);

}  // namespace ostrel::engine
