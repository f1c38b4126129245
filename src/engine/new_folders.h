// Which new folders of the disk wait for the user's word before they come down.
//
// Only after the first good pass over a tree (a new computer takes everything, as before), and
// only the top of a subtree that is new on both sides: a folder without an entry (under any
// path: one the disk moved keeps its entry), with nothing in its place here, directly in the
// tree's root or in a folder that has an entry. Such a folder waits when the total of its files
// in the mirror passes the limit, or, with "every new folder" on, when it lies directly in the
// tree's root. A folder the user has answered about is never asked about again.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "store/database.h"

namespace ostrel::engine {

struct NewFolderRule {
  bool ask_large = true;
  std::int64_t limit_bytes = 500LL * 1024 * 1024;  // above this a new folder waits
  bool ask_all = false;                            // every new top-level folder waits

  bool asks() const { return ask_large || ask_all; }
};

// The rule as state.db's settings hold it (absent or unreadable values: the defaults).
NewFolderRule read_new_folder_rule(store::Database& state_db);

// The rule's settings: limit in whole megabytes, at least 1.
Result<void> write_new_folder_rule(store::Database& state_db, bool ask_large, std::int64_t limit_mb,
                                   bool ask_all);

}  // namespace ostrel::engine
