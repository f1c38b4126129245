#include "engine/local_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd_io.h"
#include "base/unique_fd.h"

namespace ostrel::engine {
namespace {

// Room for one getdents64 call; a folder of a thousand files takes about two.
constexpr std::size_t kReadBytes = 32 * 1024;

bool is_personal_exclusion(std::string_view name) {
  for (std::string_view excluded : kPersonalRootExclusions) {
    if (name == excluded) return true;
  }
  return false;
}

// Reads every record of the open folder into `buffer`; false when it cannot be read to the end.
bool read_records(int folder, std::vector<char>& buffer) {
  std::size_t used = 0;
  for (;;) {
    if (buffer.size() - used < kReadBytes) buffer.resize(used + kReadBytes);
    const ssize_t n = retry_interrupted(
        [&] { return ::getdents64(folder, buffer.data() + used, buffer.size() - used); });
    if (n < 0) return false;
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  buffer.resize(used);
  return true;
}

// A name of one folder that goes into the listing, with what fstatat told of it.
struct Found {
  std::string_view name;  // in the folder's record buffer
  LocalItem item;
  std::string_view path{};  // the listed path, once the name's row is in the listing
};

// A place in the listing: a name's own row, or, for a folder, the block of everything below it,
// which sorts like the folder's name followed by "/".
struct Slot {
  std::uint64_t key;  // see sort_key
  std::size_t found;
  bool below;
};

// The length of the text that every name of the folder begins with.
std::size_t common_prefix(const std::vector<Found>& found) {
  if (found.empty()) return 0;
  const std::string_view first = found.front().name;
  std::size_t common = first.size();
  for (const Found& other : found) {
    common = std::min(common, other.name.size());
    common = static_cast<std::size_t>(
        std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(common),
                      other.name.begin())
            .first -
        first.begin());
  }
  return common;
}

// Eight bytes of a slot's text from `from` on, the first one highest, so that most slots of a
// folder are put in order by one comparison of numbers. The text is the name followed by "/" for
// a block or by a NUL for a row (names hold neither), which orders as slot_before does; bytes
// past its end count as NUL.
std::uint64_t sort_key(std::string_view name, bool below, std::size_t from) {
  std::uint64_t key = 0;
  for (std::size_t i = from; i < from + 8; ++i) {
    unsigned char byte = 0;
    if (i < name.size()) {
      byte = static_cast<unsigned char>(name[i]);
    } else if (i == name.size() && below) {
      byte = '/';
    }
    key = (key << 8) | byte;
  }
  return key;
}

// Byte order of the paths that two slots of one folder stand for.
bool slot_before(std::string_view x, bool x_below, std::string_view y, bool y_below) {
  const std::size_t common = std::min(x.size(), y.size());
  if (const int order = x.substr(0, common).compare(y.substr(0, common)); order != 0) {
    return order < 0;
  }
  // One name begins the other: the next character decides, where a block goes on with "/" and
  // a row ends (names hold no "/").
  const auto next = [common](std::string_view name, bool below) {
    if (common < name.size()) return static_cast<int>(static_cast<unsigned char>(name[common]));
    return below ? static_cast<int>('/') : -1;
  };
  return next(x, x_below) < next(y, y_below);
}

// Lists a tree in byte order of its paths straight away: within a folder, rows and blocks are
// put in order first, then each block is walked in its place, so the listing never needs sorting.
class Walker {
 public:
  Walker(ScanKind kind, LocalListing& out, std::vector<std::string>* unreadable)
      : kind_(kind), out_(out), unreadable_(unreadable) {}

  void walk(int folder, std::string_view prefix, int depth) {
    Level& level = level_at(depth);
    level.found.clear();
    level.slots.clear();
    if (!read_records(folder, level.records)) {
      refused(prefix, errno);
      return;  // looks empty
    }
    bool named = false;
    for (std::size_t offset = 0; offset < level.records.size();) {
      const auto* record = reinterpret_cast<const dirent64*>(level.records.data() + offset);
      offset += record->d_reclen;
      const std::string_view name = record->d_name;
      if (name == "." || name == ".." || scan_leaves_out(name, depth, kind_)) continue;
      struct stat info {};
      if (::fstatat(folder, record->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (!named) named = refused(prefix, errno);
        continue;
      }
      const bool is_dir = S_ISDIR(info.st_mode);
      if (!is_dir && !S_ISREG(info.st_mode)) continue;
      const std::int64_t mtime = nanoseconds_of(info.st_mtim);
      level.found.push_back(
          Found{name, LocalItem{is_dir ? 0 : static_cast<std::int64_t>(info.st_size), mtime, is_dir,
                                static_cast<std::uint64_t>(info.st_ino)}});
    }
    const std::size_t common = common_prefix(level.found);
    for (std::size_t i = 0; i < level.found.size(); ++i) {
      const std::string_view name = level.found[i].name;
      level.slots.push_back({sort_key(name, false, common), i, false});
      if (level.found[i].item.is_dir)
        level.slots.push_back({sort_key(name, true, common), i, true});
    }
    std::sort(level.slots.begin(), level.slots.end(), [&](const Slot& a, const Slot& b) {
      if (a.key != b.key) return a.key < b.key;
      return slot_before(level.found[a.found].name, a.below, level.found[b.found].name, b.below);
    });

    for (const Slot& slot : level.slots) {
      Found& found = level.found[slot.found];
      if (!slot.below) {
        found.path = list(prefix, found.name, found.item);
        continue;
      }
      // The name still ends with its record's NUL. O_NOFOLLOW: a folder swapped for a link after
      // the stat is still not entered.
      UniqueFd child(
          ::openat(folder, found.name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.valid()) {
        walk(child.get(), found.path, depth + 1);
      } else {
        refused(found.path, errno);
      }
    }
  }

 private:
  // What one depth of the walk works with, kept for the next folder at that depth.
  struct Level {
    std::vector<char> records;
    std::vector<Found> found;
    std::vector<Slot> slots;
  };

  // Names the folder at `path` when `code` says this user may not read it; whether it did.
  bool refused(std::string_view path, int code) {
    if (unreadable_ == nullptr || path.empty() || (code != EACCES && code != EPERM)) return false;
    unreadable_->emplace_back(path);
    return true;
  }

  Level& level_at(int depth) {
    while (levels_.size() < static_cast<std::size_t>(depth)) {
      levels_.push_back(std::make_unique<Level>());
    }
    return *levels_[static_cast<std::size_t>(depth) - 1];
  }

  std::string_view list(std::string_view prefix, std::string_view name, const LocalItem& item) {
    std::string_view path;
    if (prefix.empty()) {
      path = out_.keep(name);
    } else {
      scratch_.assign(prefix);
      scratch_.push_back('/');
      scratch_.append(name);
      path = out_.keep(scratch_);
    }
    out_.add_kept(path, item);
    return path;
  }

  const ScanKind kind_;
  LocalListing& out_;
  std::vector<std::string>* const unreadable_;
  std::vector<std::unique_ptr<Level>> levels_;
  std::string scratch_;
};

}  // namespace

bool scan_leaves_out(std::string_view name, int depth, ScanKind kind) {
  if (depth == 1 && name == kWorkFolderName) return true;
  if (depth == 1 && kind == ScanKind::personal && is_personal_exclusion(name)) return true;
  if (is_ignored(name)) return true;
  // The engine's paths are text: a name that is not UTF-8 could only be uploaded under
  // a changed name, so it is neither uploaded nor ever counted as deleted.
  return !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
}

LocalListing scan(const std::filesystem::path& root, ScanKind kind, std::size_t expected_items,
                  std::vector<std::string>* unreadable) {
  LocalListing listing;
  listing.reserve(expected_items);
  UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.valid()) Walker(kind, listing, unreadable).walk(root_fd.get(), "", 1);
  listing.seal();  // already in order: one look at each row
  return listing;
}

}  // namespace ostrel::engine
