/*
 * Computes the state shown for any absolute path under the sync root from three sources: the names
 * the scan leaves out, per-path marks (error, pending, held, syncing) with per-folder counts of
 * marked paths below, and per-tree sorted hash keys of synced entries plus keys settled since the
 * last rebuild. state_of and look_up compute states on demand under one mutex. Every change of
 * root, marks or synced keys collects the keys of the path and all folders above it, or a
 * whole-view flag, then calls the listener outside the lock. The listener side drains these with
 * take_changes.
 */
#include "engine/path_states.h"

#include <algorithm>
#include <iterator>

#include "base/enum_texts.h"
#include "base/name_rules.h"
#include "engine/local_scan.h"

namespace ostrel::engine {
namespace {

constexpr EnumTexts<PathState, 7> kStateNames = {{
    {PathState::none, "none"},
    {PathState::synced, "synced"},
    {PathState::syncing, "syncing"},
    {PathState::error, "error"},
    {PathState::waiting, "waiting"},
    {PathState::ignored, "ignored"},
    {PathState::paused, "paused"},
}};

constexpr std::uint8_t bit(Mark mark) { return static_cast<std::uint8_t>(mark); }
// Pending and held both show as waiting and are counted together below folders.
constexpr std::uint8_t kWaitingBits = bit(Mark::pending) | bit(Mark::held);

// FNV-1a, 64 bits: fed piece by piece, so a tree's prefix is hashed once for all its paths.
class KeyHasher {
 public:
  void add(std::string_view bytes) {
    for (const char c : bytes) {
      value_ ^= static_cast<unsigned char>(c);
      value_ *= 0x100000001b3ULL;
    }
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

// Only the company root itself or paths below it match; a name that merely begins with the same
// text does not.
bool in_company(std::string_view relative) {
  return relative.starts_with(kCompanyRoot) &&
         (relative.size() == kCompanyRoot.size() || relative[kCompanyRoot.size()] == '/');
}

// With no tree given, every path matches.
bool in_tree(std::string_view relative, std::optional<Tree> tree) {
  return !tree || in_company(relative) == (*tree == Tree::company);
}

// The folders above a relative path, nearest first, ending with the root "".
template <class Visit>
void for_each_folder_above(std::string_view relative, Visit visit) {
  // For "a/b/c" the visits are "a/b", "a", then "". An empty path, the root itself, visits
  // nothing.
  if (relative.empty()) return;
  for (std::size_t slash = relative.rfind('/'); slash != std::string_view::npos;
       slash = slash == 0 ? std::string_view::npos : relative.rfind('/', slash - 1)) {
    visit(relative.substr(0, slash));
  }
  visit(std::string_view());
}

// What the names of a relative path make of it before any mark is looked at, by the scan's own
// rule: ignored for a name the ignore rule leaves out (and everything below it); none for the
// rest of what the scan leaves out (the client's own area, the personal tree's exclusions, names
// that are not UTF-8) and for malformed paths; nullopt for a path the sync looks after.
std::optional<PathState> state_by_names(std::string_view relative) {
  if (relative.empty()) return std::nullopt;
  int depth = 1;  // below the root of the tree the name is in
  ScanKind kind = ScanKind::personal;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view name = relative.substr(start, end - start);
    // An empty name (from "a//b" or a trailing slash) or a dot name makes the path malformed.
    if (name.empty() || name == "." || name == "..") return PathState::none;
    if (is_ignored(name)) return PathState::ignored;
    // Depth resets to 0 and is incremented below, so the company root's children are checked as
    // depth 1 under company rules.
    if (kind == ScanKind::personal && depth == 1 && name == kCompanyRoot) {
      // The company tree's own root: its names are counted from there.
      kind = ScanKind::company;
      depth = 0;
    } else if (scan_leaves_out(name, depth, kind)) {
      return PathState::none;
    }
    if (end == relative.size()) return std::nullopt;
    start = end + 1;
    ++depth;
  }
}

}  // namespace

std::string_view state_name(PathState state) { return text_of(kStateNames, state); }

std::uint64_t PathStates::path_key(std::string_view relative) {
  KeyHasher hasher;
  hasher.add(relative);
  return hasher.value();
}

// Trailing slashes are stripped, except from a lone "/". With root "/r": "/r/" gives "", "/r/a/"
// gives "a", and "/rx" or "/" gives nullopt.
std::optional<std::string_view> PathStates::relative_locked(std::string_view absolute) const {
  if (!root_) return std::nullopt;
  while (absolute.size() > 1 && absolute.ends_with('/')) absolute.remove_suffix(1);
  if (absolute == *root_) return std::string_view();
  if (absolute.size() <= root_->size() + 1 || !absolute.starts_with(*root_) ||
      absolute[root_->size()] != '/') {
    return std::nullopt;
  }
  return absolute.substr(root_->size() + 1);
}

PathState PathStates::state_locked(std::string_view absolute) const {
  const auto relative = relative_locked(absolute);
  if (!relative) return PathState::none;
  if (const auto by_names = state_by_names(*relative)) return *by_names;

  // Heterogeneous look-up is C++20 for unordered containers only with a transparent hash.
  const std::string key(*relative);
  std::uint8_t bits = 0;
  if (const auto own = marks_.find(key); own != marks_.end()) bits = own->second;
  Below below;
  if (const auto counts = below_.find(key); counts != below_.end()) below = counts->second;

  // Order of precedence: error, waiting, paused, syncing, synced, none. A folder takes error,
  // waiting or syncing from any marked path below it through its counts, and errors and waits
  // still show while paused.
  if ((bits & bit(Mark::error)) != 0 || below.error > 0) return PathState::error;
  if ((bits & kWaitingBits) != 0 || below.waiting > 0) return PathState::waiting;
  if (paused_) return PathState::paused;
  if ((bits & bit(Mark::syncing)) != 0 || below.syncing > 0) return PathState::syncing;
  // The root, once unmarked, shows as synced.
  if (relative->empty()) return PathState::synced;
  const std::uint64_t hash = path_key(*relative);
  // The per-tree key lists are sorted, so a binary search finds a key. Paths settled since the
  // last rebuild are checked afterwards in settled_.
  for (const auto& synced : synced_) {
    if (std::binary_search(synced.begin(), synced.end(), hash)) return PathState::synced;
  }
  return settled_.contains(hash) ? PathState::synced : PathState::none;
}

PathState PathStates::state_of(std::string_view absolute) const {
  std::lock_guard lock(mutex_);
  return state_locked(absolute);
}

std::vector<PathStates::Look> PathStates::look_up(std::span<const std::string> absolute) const {
  std::vector<Look> looks;
  looks.reserve(absolute.size());
  std::lock_guard lock(mutex_);
  for (const std::string& path : absolute) {
    const auto relative = relative_locked(path);
    looks.push_back(
        {state_locked(path), relative ? std::optional(path_key(*relative)) : std::nullopt});
  }
  return looks;
}

std::optional<std::string> PathStates::root() const {
  std::lock_guard lock(mutex_);
  return root_;
}

// Trailing slashes are trimmed, and an empty root means none. The same root and pause flag change
// nothing. A new root drops every mark, count and key, and any change flags the whole view for a
// listener.
void PathStates::set_root(std::optional<std::string> root, bool paused) {
  if (root) {
    while (root->size() > 1 && root->ends_with('/')) root->pop_back();
    if (root->empty()) root.reset();
  }
  {
    std::lock_guard lock(mutex_);
    if (root == root_ && paused == paused_) return;
    if (root != root_) {
      // Whatever was known belongs to another folder or another account.
      marks_.clear();
      below_.clear();
      // Swapping with an empty vector also releases the capacity, which clear would keep.
      for (auto& synced : synced_) std::vector<std::uint64_t>().swap(synced);
      for (auto& from : synced_from_) from.reset();
      settled_.clear();
      root_ = std::move(root);
    }
    paused_ = paused;
    whole_change_ = listener_ != nullptr;
    changed_.clear();
  }
  // Called after the lock is released, because notify takes the mutex itself.
  notify();
}

// The folders above are included because their shown state can follow from the counts. Nothing is
// collected while the whole view is already flagged.
void PathStates::changed_locked(std::string_view relative) {
  if (listener_ == nullptr || whole_change_) return;
  changed_.insert(path_key(relative));
  for_each_folder_above(relative,
                        [&](std::string_view folder) { changed_.insert(path_key(folder)); });
}

// Each category changes by -1, 0 or +1, and the change goes to every folder above. The uint32 cast
// of -1 wraps, so adding it subtracts. From pending to error, each folder gets error +1 and
// waiting -1. Emptied counts are erased, so below_ holds only nonzero ones.
bool PathStates::set_bits_locked(const std::string& relative, std::uint8_t bits) {
  const auto found = marks_.find(relative);
  const std::uint8_t old = found == marks_.end() ? 0 : found->second;
  if (old == bits) return false;
  auto has = [](std::uint8_t marks, std::uint8_t which) { return (marks & which) != 0 ? 1 : 0; };
  const int error = has(bits, bit(Mark::error)) - has(old, bit(Mark::error));
  const int waiting = has(bits, kWaitingBits) - has(old, kWaitingBits);
  const int syncing = has(bits, bit(Mark::syncing)) - has(old, bit(Mark::syncing));
  if (error != 0 || waiting != 0 || syncing != 0) {
    for_each_folder_above(relative, [&](std::string_view folder) {
      auto counts = below_.try_emplace(std::string(folder)).first;
      counts->second.error += static_cast<std::uint32_t>(error);
      counts->second.waiting += static_cast<std::uint32_t>(waiting);
      counts->second.syncing += static_cast<std::uint32_t>(syncing);
      if (counts->second.empty()) below_.erase(counts);
    });
  }
  if (bits == 0) {
    // found is valid here: bits is 0 and differs from old, so a mark existed.
    marks_.erase(found);
  } else if (found == marks_.end()) {
    marks_.emplace(relative, bits);
  } else {
    found->second = bits;
  }
  changed_locked(relative);
  return true;
}

// After this, exactly the given paths in `tree` carry `mark`, and their other bits are kept. Stale
// paths are gathered before any change, because set_bits_locked may erase from marks_ while it is
// being iterated.
void PathStates::replace_marks(std::optional<Tree> tree, Mark mark,
                               std::span<const std::string> paths) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (!root_) return;
    const std::unordered_set<std::string_view> wanted(paths.begin(), paths.end());
    std::vector<std::string> dropped;
    for (const auto& [path, bits] : marks_) {
      if ((bits & bit(mark)) != 0 && in_tree(path, tree) && !wanted.contains(path)) {
        dropped.push_back(path);
      }
    }
    for (const std::string& path : dropped) {
      changed |= set_bits_locked(path, marks_[path] & static_cast<std::uint8_t>(~bit(mark)));
    }
    for (const std::string& path : paths) {
      if (!in_tree(path, tree)) continue;
      const auto found = marks_.find(path);
      const std::uint8_t old = found == marks_.end() ? 0 : found->second;
      changed |= set_bits_locked(path, old | bit(mark));
    }
  }
  if (changed) notify();
}

void PathStates::add_mark(std::string_view relative, Mark mark) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (!root_) return;
    const std::string path(relative);
    const auto found = marks_.find(path);
    changed = set_bits_locked(path, (found == marks_.end() ? 0 : found->second) | bit(mark));
  }
  if (changed) notify();
}

// With synced set, the path shows synced through settled_ until the next set_synced rebuild. This
// counts as a change only when the key is new.
void PathStates::remove_mark(std::string_view relative, Mark mark, bool synced) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (!root_) return;
    const std::string path(relative);
    if (const auto found = marks_.find(path); found != marks_.end()) {
      changed = set_bits_locked(path, found->second & static_cast<std::uint8_t>(~bit(mark)));
    }
    if (synced && settled_.insert(path_key(relative)).second) {
      changed_locked(relative);
      changed = true;
    }
  }
  if (changed) notify();
}

void PathStates::set_synced(Tree tree, const EntryTable& entries,
                            std::optional<std::int64_t> read_at) {
  {
    std::lock_guard lock(mutex_);
    const std::optional<std::int64_t>& shown = synced_from_[static_cast<int>(tree)];
    // Skips the rebuild when this tree's keys came from the same database read and nothing has
    // settled since.
    if (root_ && read_at && shown == read_at && settled_.empty()) return;
  }
  // Built outside the lock: readers go on meanwhile.
  std::vector<std::uint64_t> keys;
  keys.reserve(entries.size() + 1);
  KeyHasher prefix;
  // The company tree's keys carry kCompanyRoot and a slash as a prefix, and the company root
  // itself is added as synced.
  if (tree == Tree::company) {
    prefix.add(kCompanyRoot);
    keys.push_back(prefix.value());
    prefix.add("/");
  }
  for (const auto& [path, entry] : entries) {
    if (entry.missing) continue;
    KeyHasher hasher = prefix;
    hasher.add(path);
    keys.push_back(hasher.value());
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  keys.shrink_to_fit();

  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    // If the root was cleared while the keys were built, they are dropped.
    if (!root_) return;
    std::vector<std::uint64_t>& kept = synced_[static_cast<int>(tree)];
    if (listener_ != nullptr && !whole_change_) {
      const std::size_t before = changed_.size();
      // Keys added or removed since the last list are reported, and settled keys absent from the
      // new list are reported as well.
      std::set_symmetric_difference(kept.begin(), kept.end(), keys.begin(), keys.end(),
                                    std::inserter(changed_, changed_.end()));
      // A transfer's path settled before this rebuild and missing from it goes back to none.
      for (const std::uint64_t key : settled_) {
        if (!std::binary_search(keys.begin(), keys.end(), key)) changed_.insert(key);
      }
      changed = changed_.size() != before;
    }
    kept.swap(keys);
    synced_from_[static_cast<int>(tree)] = read_at;
    // Settled keys are dropped because the new list covers them; those it lacks show none.
    settled_.clear();
  }
  if (changed) notify();
}

// A new listener starts with no pending changes.
void PathStates::set_listener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
  changed_.clear();
  whole_change_ = false;
}

// When the whole view changed, keys stay empty; otherwise they come back sorted. Swapping with an
// empty set frees the buckets.
ViewChanges PathStates::take_changes() {
  ViewChanges changes;
  std::lock_guard lock(mutex_);
  changes.whole = whole_change_;
  whole_change_ = false;
  if (!changes.whole) {
    changes.keys.assign(changed_.begin(), changed_.end());
    std::sort(changes.keys.begin(), changes.keys.end());
  }
  std::unordered_set<std::uint64_t>().swap(changed_);
  return changes;
}

// The listener is copied under the lock and called outside it, so it can call take_changes or
// state_of, which lock the same mutex.
void PathStates::notify() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (listener) listener();
}

}  // namespace ostrel::engine
