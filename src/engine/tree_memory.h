// What passes over one tree keep from one to the next: the remote path map and the entries, each
// with the database's change count (store::Database::change_count) at the moment it was read, and
// the downloads the computer refused to put in place. A
// pass takes them at its start, uses each only if the count has not moved since, and gives them
// back at its end, so a quiet pass reads neither from the database again.
//
// Safe from any thread: the hand-over takes a lock. Passes themselves run on the engine thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "engine/refused_placements.h"
#include "engine/remote_map.h"
#include "engine/tree_views.h"

namespace ostrel::engine {

struct KeptTree {
  // Built with the personal tree's exclusions (the company tree has fewer).
  bool personal = false;
  RemoteTree remote;
  std::optional<std::int64_t> remote_read_at;
  EntryTable entries;
  std::optional<std::int64_t> entries_read_at;
  RefusedPlacements refused;
};

class TreeMemory {
 public:
  // What was kept, or an empty tree read at no count.
  KeptTree take();
  void keep(KeptTree tree);
  // Lets go of what was kept (its memory too).
  void forget();

 private:
  std::mutex mutex_;
  KeptTree kept_;  // guarded by mutex_
};

}  // namespace ostrel::engine
