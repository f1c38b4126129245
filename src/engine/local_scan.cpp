#include "engine/local_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <vector>

#include "base/unique_fd.h"

namespace ostrel::engine {
namespace {

bool is_personal_exclusion(std::string_view name) {
  for (std::string_view excluded : kPersonalRootExclusions) {
    if (name == excluded) return true;
  }
  return false;
}

bool is_skipped(std::string_view name, int depth, ScanKind kind) {
  if (depth == 1 && name == kWorkFolderName) return true;
  if (depth == 1 && kind == ScanKind::personal && is_personal_exclusion(name)) return true;
  if (is_ignored(name)) return true;
  // The engine's paths are text: a name that is not UTF-8 could only be uploaded under
  // a changed name, so it is neither uploaded nor ever counted as deleted.
  return !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
}

// The names in the directory, or none when it cannot be read to the end.
std::vector<std::string> read_names(int dir_fd) {
  auto names = folder_names(dir_fd);
  return names ? std::move(*names) : std::vector<std::string>();
}

// Lists the directory below `prefix` into `out`. `hint` is where the directory's first child
// belongs; names are taken in byte order and each goes in just before the slot after its
// previous sibling, which is right for all but a few names and saves descending the tree.
void walk(int dir_fd, const std::string& prefix, int depth, ScanKind kind, LocalListing& out,
          LocalListing::iterator hint) {
  std::vector<std::string> names = read_names(dir_fd);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (is_skipped(name, depth, kind)) continue;
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool is_dir = S_ISDIR(info.st_mode);
    if (!is_dir && !S_ISREG(info.st_mode)) continue;
    const std::int64_t mtime =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    const auto item = out.insert_or_assign(
        hint, prefix.empty() ? name : prefix + "/" + name,
        LocalItem{is_dir ? 0 : static_cast<std::int64_t>(info.st_size), mtime, is_dir,
                  static_cast<std::uint64_t>(info.st_ino)});
    hint = std::next(item);
    if (!is_dir) continue;
    // O_NOFOLLOW: a folder swapped for a link after the stat is still not entered.
    UniqueFd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child.valid()) walk(child.get(), item->first, depth + 1, kind, out, hint);
  }
}

}  // namespace

LocalListing scan(const std::filesystem::path& root, ScanKind kind) {
  LocalListing listing;
  UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.valid()) walk(root_fd.get(), "", 1, kind, listing, listing.end());
  return listing;
}

}  // namespace ostrel::engine
