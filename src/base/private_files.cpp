#include "base/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/rooted_dir.h"
#include "base/unique_fd.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Deeper than anything the program makes; a deeper tree is not walked further.
constexpr int kMaxDepth = 64;

// The owner's own permissions only.
constexpr mode_t narrowed(mode_t mode) { return mode & 0700; }

// Makes `folder` and its missing parents, each 0700; an existing one is left as it is.
tl::expected<void, int> make_missing(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return {};
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto made = make_missing(parent); !made) return made;
  }
  if (::mkdir(folder.c_str(), kFolderMode) != 0) {
    if (errno == EEXIST) return {};
    return tl::unexpected(errno);
  }
  // The umask may have taken the owner's own permissions too.
  UniqueFd made(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.valid() || ::fchmod(made.get(), kFolderMode) != 0) return tl::unexpected(errno);
  return {};
}

// Takes the group's and others' permissions from `name` in `folder`, never through a link.
void narrow_at(int folder, const char* name, mode_t mode) {
  // Best effort: an entry that cannot be narrowed is left as it is.
  if ((mode & 077) != 0 && ::fchmodat(folder, name, narrowed(mode), AT_SYMLINK_NOFOLLOW) != 0) {
  }
}

void narrow_entries(int folder, int depth) {
  const auto names = folder_names(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(info.st_mode)) continue;
    if (!S_ISDIR(info.st_mode)) {
      narrow_at(folder, name.c_str(), info.st_mode);
      continue;
    }
    UniqueFd child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A folder the owner cannot open is still narrowed, just not walked.
    if (!child.valid() || ::fstat(child.get(), &info) != 0) {
      narrow_at(folder, name.c_str(), info.st_mode);
      continue;
    }
    if ((info.st_mode & 077) != 0) (void)::fchmod(child.get(), narrowed(info.st_mode));
    if (depth < kMaxDepth) narrow_entries(child.get(), depth + 1);
  }
}

}  // namespace

tl::expected<void, int> make_private_folder(const fs::path& folder) {
  if (auto made = make_missing(folder); !made) return made;
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return tl::unexpected(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return tl::unexpected(errno);
  if (info.st_uid != ::geteuid()) return tl::unexpected(EPERM);
  if ((info.st_mode & 07777) != kFolderMode && ::fchmod(fd.get(), kFolderMode) != 0) {
    return tl::unexpected(errno);
  }
  return {};
}

void narrow_below(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) narrow_entries(fd.get(), 1);
}

tl::expected<void, int> make_private_file(const fs::path& file) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd fd(::open(file.c_str(), kFlags | O_CREAT | O_EXCL, kFileMode));
  if (fd.valid()) {
    // New: the umask may have taken the owner's own permissions too.
    if (::fchmod(fd.get(), kFileMode) != 0) return tl::unexpected(errno);
    return {};
  }
  if (errno != EEXIST) return tl::unexpected(errno);
  fd = UniqueFd(::open(file.c_str(), kFlags));
  if (!fd.valid()) return tl::unexpected(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return tl::unexpected(errno);
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), narrowed(info.st_mode)) != 0) {
    return tl::unexpected(errno);
  }
  return {};
}

}  // namespace ostrel
