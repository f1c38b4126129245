// The engine's view of each path's sync state, for the file manager: read by the shell socket's
// thread, written by the engine thread at each pass and each transfer. A look-up never queries a
// database or touches the disk.
//
// Paths are given absolute (as the file manager names them) and kept relative to the sync folder
// as the user sees them: company paths under "Файлы компании/". Bytes are kept as they are (NFC
// and NFD are different paths, as on disk).
//
// Memory: the paths that are not synced (queued or moving, named in a note, waiting for the user)
// are few and live in a small map, with a count per folder of what lies below it, updated on every
// change. The synced paths are many: they are kept as one sorted vector of 64-bit hashes of their
// relative paths per tree, rebuilt at the end of each pass from the entries that pass already
// holds, so a file costs 8 bytes and no second copy of its path. Two paths sharing a hash (odds
// about 1 in 10^9 for a million paths) would show one's synced state for the other, nothing worse.
// (The other way, sharing the pass's entries table, would tie the view to the pass's hand-over
// and its lock, and the table is let go when the folder changes.) Between two rebuilds, files
// whose transfers finished are kept in a small set of hashes, emptied at the next rebuild.
// Measured (bench/shell_bench.cpp): 9.3 bytes a file for 100,000 files with 1 % of them marked.
//
// Changes are gathered, not pushed: every change adds the hashes of the paths whose state may
// have changed (a path and the folders above it) to a set, and the listener hears only that there
// is something to take. take_changes() hands the set over. One consumer takes the changes.
//
// Safe for concurrent use from any thread; each method holds one lock for one short step, and the
// listener is called outside it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/path_table.h"
#include "engine/tree_views.h"

namespace ostrel::engine {

enum class PathState : std::uint8_t { none, synced, syncing, error, waiting, ignored, paused };

// The protocol's names: "none", "synced", "syncing", "error", "waiting", "ignored", "paused".
std::string_view state_name(PathState state);

// Why a path is not synced. A path may carry several; the most urgent shows.
enum class Mark : std::uint8_t {
  syncing = 1,  // a transfer of it is queued or moving
  error = 2,    // the last pass over its tree named it in a note
  pending = 4,  // deleted on the computer, waiting for the user's decision
  held = 8,     // changed, held back by the mass-change guard
};

// Which of the two trees a set of marks belongs to; company paths start "Файлы компании/".
enum class Tree : std::uint8_t { personal, company };

struct ViewChanges {
  // The view changed wholly (another root, sign-in or -out, pause or resume): ask again for all.
  bool whole = false;
  // Otherwise the keys (path_key) of the paths whose state may have changed, sorted, unique.
  std::vector<std::uint64_t> keys;
  bool empty() const { return !whole && keys.empty(); }
};

class PathStates {
 public:
  PathStates() = default;
  PathStates(const PathStates&) = delete;
  PathStates& operator=(const PathStates&) = delete;

  // The key of a relative path (as the user sees it), the one changes are told in.
  static std::uint64_t path_key(std::string_view relative);

  // --- Read (any thread) ---

  // The state of an absolute path.
  PathState state_of(std::string_view absolute) const;
  // The states of many, each with its key (path_key) when it lies inside the sync folder, under
  // one lock.
  struct Look {
    PathState state;
    std::optional<std::uint64_t> key;
  };
  std::vector<Look> look_up(std::span<const std::string> absolute) const;
  // The sync folder, when there is one to show states in.
  std::optional<std::string> root() const;

  // --- Written by the engine and the status (any thread) ---

  // The sync folder (none: signed out or no folder) and whether sync is paused. Another folder
  // forgets every state; any difference is a whole change.
  void set_root(std::optional<std::string> root, bool paused);

  // Puts `mark` on exactly `paths` (relative, as the user sees them) of `tree`, or of both trees
  // when none is given, taking it off every other path there.
  void replace_marks(std::optional<Tree> tree, Mark mark, std::span<const std::string> paths);
  void add_mark(std::string_view relative, Mark mark);
  // Takes `mark` off; `synced`: the path is in sync now (a finished transfer), before the next
  // rebuild of its tree's synced paths says so.
  void remove_mark(std::string_view relative, Mark mark, bool synced = false);

  // The synced paths of `tree`: every entry not marked missing (folders too). `read_at` names the
  // table (the database's change count when it was read): the same table given again, with no
  // transfer settled since, costs nothing, as on every quiet pass.
  void set_synced(Tree tree, const EntryTable& entries, std::optional<std::int64_t> read_at);

  // --- Listening ---

  // Called (outside the lock, on the writer's thread) after a change; must return at once.
  // Null: nobody listens.
  void set_listener(std::function<void()> listener);
  // What changed since the last call.
  ViewChanges take_changes();

 private:
  // Counts of marked paths below a folder, by kind of state.
  struct Below {
    std::uint32_t error = 0;
    std::uint32_t waiting = 0;
    std::uint32_t syncing = 0;
    bool empty() const { return error == 0 && waiting == 0 && syncing == 0; }
  };

  PathState state_locked(std::string_view absolute) const;
  std::optional<std::string_view> relative_locked(std::string_view absolute) const;
  // Sets the marks of one path, keeping the folder counts and the change set in step; true when
  // something changed.
  bool set_bits_locked(const std::string& relative, std::uint8_t bits);
  void changed_locked(std::string_view relative);
  void notify();

  mutable std::mutex mutex_;
  std::optional<std::string> root_;                      // guarded by mutex_
  bool paused_ = false;                                  // guarded by mutex_
  std::unordered_map<std::string, std::uint8_t> marks_;  // guarded by mutex_
  std::unordered_map<std::string, Below> below_;         // guarded by mutex_; "" is the root
  std::vector<std::uint64_t> synced_[2];                 // guarded by mutex_; sorted
  std::optional<std::int64_t> synced_from_[2];           // guarded by mutex_: its table's read_at
  std::unordered_set<std::uint64_t> settled_;            // guarded by mutex_
  bool whole_change_ = false;                            // guarded by mutex_
  std::unordered_set<std::uint64_t> changed_;            // guarded by mutex_
  std::function<void()> listener_;                       // guarded by mutex_
};

}  // namespace ostrel::engine
