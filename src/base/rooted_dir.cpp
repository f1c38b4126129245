/*
 * Resolves every relative path one name at a time with openat and O_NOFOLLOW, starting from the
 * root's descriptor, so each step opens inside the folder opened just before it. locate hands back
 * the last folder's descriptor and the final name, and stat, open_regular, rename and
 * replace_if_unchanged then act on that pair with the *at calls. path_error turns errno into a
 * PathError kind and a Russian text; failure_at first checks whether a link stands at the name.
 * FileIdentity, built from stat, lets a caller tell whether a file moved between two looks.
 */
#include "base/rooted_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include <fmt/format.h>

#include "base/c_handle.h"
#include "base/system_text.h"

namespace ostrel {
namespace {

// Rejects empty names, as in "a//b" or "/a", and "." and "..", so a walk never stays in place or
// climbs out of the root.
bool is_single_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// True only when the name itself is a symbolic link; a failing fstatat counts as no link.
bool is_link_at(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The error of an open or rename that failed on `name` in `folder`: a link is named as such.
PathError failure_at(int folder, const std::string& name, int code, std::string_view shown) {
  // These codes can come from a link standing at the name, so the name is checked, and a link is
  // reported as ELOOP whatever code the call gave.
  if ((code == ELOOP || code == ENOTDIR || code == EEXIST) && is_link_at(folder, name)) {
    return path_error(ELOOP, shown);
  }
  return path_error(code, shown);
}

PathError changed(std::string_view shown) {
  return PathError{PathError::Kind::changed, ESTALE,
                   fmt::format("«{}» изменился, пока Ostrel с ним работал", shown)};
}

PathResult<std::optional<FileIdentity>> stat_at(int folder, const std::string& name,
                                                std::string_view shown) {
  struct stat info {};
  // The link itself is examined, so a link at the name comes back with is_link set; ENOENT means
  // nothing stands there and gives none rather than an error.
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return tl::unexpected(path_error(errno, shown));
  }
  return identity_of(info);
}

// renameat2 with RENAME_NOREPLACE, or a check and a plain rename where the file system cannot
// refuse by itself.
int rename_no_replace(int from_folder, const char* from, int to_folder, const char* to) {
  // With RENAME_NOREPLACE the existence check and the rename are one step done by the kernel.
  if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS mean the flag is not supported here; any other failure is returned as is,
  // errno intact.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat existing {};
  // Anything at `to`, even a dangling link, counts as present, because the link itself is
  // examined.
  if (::fstatat(to_folder, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(from_folder, from, to_folder, to);
}

}  // namespace

// Only the listed codes get their own kind and text; every other errno becomes Kind::other with
// the system's message.
PathError path_error(int code, std::string_view shown) {
  switch (code) {
    case ELOOP:
      return {PathError::Kind::link, code,
              fmt::format("«{}» — символическая ссылка: через ссылки Ostrel не пишет", shown)};
    case ENAMETOOLONG:
      return {PathError::Kind::too_long, code,
              fmt::format("«{}»: имя слишком длинное для этого компьютера", shown)};
    case EACCES:
    case EPERM:
      return {PathError::Kind::denied, code, fmt::format("Нет доступа: {}", shown)};
    case ENOTDIR:
      return {PathError::Kind::wrong_kind, code,
              fmt::format("«{}» — файл там, где должна быть папка", shown)};
    case EISDIR:
      return {PathError::Kind::wrong_kind, code,
              fmt::format("«{}» — папка там, где должен быть файл", shown)};
    case ENOSPC:
    case EDQUOT:
      // This text names no path, so both codes read the same whatever file was being written.
      return {PathError::Kind::no_space, code, "На диске компьютера не хватает места"};
    default:
      return {PathError::Kind::other, code, system_text(code)};
  }
}

// Example: tv_sec 1 and tv_nsec 500000000 give 1500000000.
std::int64_t nanoseconds_of(const struct timespec& time) {
  constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t nanoseconds = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(time.tv_sec), std::int64_t{1'000'000'000},
                             &nanoseconds)) {
    // The product overflows once tv_sec is beyond about 9.22e9 seconds either way; the sign of
    // tv_sec picks the end.
    return time.tv_sec < 0 ? kLowest : kHighest;
  }
  // The fraction is below a second and never negative: only the top end can be passed.
  if (__builtin_add_overflow(nanoseconds, static_cast<std::int64_t>(time.tv_nsec), &nanoseconds)) {
    return kHighest;
  }
  return nanoseconds;
}

// Only the modification time is taken; the type bits become three flags, at most one of which is
// set.
FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{.size = static_cast<std::int64_t>(info.st_size),
                      .mtime = nanoseconds_of(info.st_mtim),
                      .inode = static_cast<std::uint64_t>(info.st_ino),
                      .device = static_cast<std::uint64_t>(info.st_dev),
                      .is_regular = S_ISREG(info.st_mode),
                      .is_dir = S_ISDIR(info.st_mode),
                      .is_link = S_ISLNK(info.st_mode)};
}

// The device, is_dir and is_link are not compared, and only `now` must be regular, so a file that
// stopped being regular never matches.
bool same_version(const FileIdentity& now, const FileIdentity& seen) {
  return now.is_regular && now.inode == seen.inode && now.size == seen.size &&
         now.mtime == seen.mtime;
}

// The error is built with an empty path, so its text names no file.
PathResult<FileIdentity> identify(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return tl::unexpected(path_error(errno, ""));
  return identity_of(info);
}

PathResult<RootedDir> RootedDir::open(const std::filesystem::path& root,
                                      std::string shown_prefix) {
  // Without O_NOFOLLOW, so links in `root` are followed; O_CLOEXEC keeps the descriptor out of
  // programs the process starts.
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return tl::unexpected(path_error(errno, root.string()));
  return RootedDir(root, std::move(fd), std::move(shown_prefix));
}

std::string RootedDir::shown(std::string_view relative) const {
  return shown_prefix_ + std::string(relative);
}

// Splits on '/' and appends each piece: "a/b" under /home/u/Sync gives /home/u/Sync/a/b.
std::filesystem::path RootedDir::full_path(std::string_view relative) const {
  std::filesystem::path out = root_;
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    out /= std::string(relative.substr(0, slash));
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return out;
}

PathResult<UniqueFd> RootedDir::open_folder(std::string_view relative, bool create) const {
  // The root is reopened through "." so the caller owns a separate descriptor and fd_ stays with
  // this object.
  if (relative.empty()) {
    UniqueFd root(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return tl::unexpected(path_error(errno, root_.string()));
    return root;
  }
  // Each name is opened from the folder before it, the first from the root's own descriptor.
  const std::string_view whole = relative;
  UniqueFd current;
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    const std::string name(relative.substr(0, slash));
    // The path up to and including the current name, for error texts: in "a/b/c" at "b" it is
    // "a/b".
    const std::string_view walked = whole.substr(0, whole.size() - relative.size() + name.size());
    // With no slash left the whole rest is dropped, otherwise the name and its slash.
    relative.remove_prefix(slash == std::string_view::npos ? relative.size() : slash + 1);
    if (!is_single_name(name)) return tl::unexpected(path_error(EINVAL, shown(walked)));

    // current is empty only for the first name, which is opened from the root's descriptor.
    const int parent = current.valid() ? current.get() : fd_.get();
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // O_NOFOLLOW makes a link at any step fail instead of being entered.
    UniqueFd child(::openat(parent, name.c_str(), kFlags));
    // Only a missing name is created, 0777 cut by the umask; EEXIST is tolerated when the folder
    // appears between the open and mkdirat, and the second open still refuses a link.
    if (!child.valid() && errno == ENOENT && create) {
      if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
        return tl::unexpected(failure_at(parent, name, errno, shown(walked)));
      }
      child = UniqueFd(::openat(parent, name.c_str(), kFlags));
    }
    // A regular file at the name fails here with ENOTDIR, shown as a file where a folder should
    // be.
    if (!child.valid()) return tl::unexpected(failure_at(parent, name, errno, shown(walked)));
    // Moving into current closes the previous folder, so at most two descriptors are open during
    // the walk.
    current = std::move(child);
  }
  return current;
}

// Splits at the last slash: "a/b/c" gives folder "a/b" and name "c", while "c" alone gives the
// root and "c". The last name is never opened here, so it may be a link or missing.
PathResult<Located> RootedDir::locate(std::string_view relative, bool create_parents) const {
  const size_t slash = relative.rfind('/');
  const std::string_view parent =
      slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  if (!is_single_name(name)) return tl::unexpected(path_error(EINVAL, shown(relative)));
  UniqueFd folder = TRY(open_folder(parent, create_parents));
  return Located{std::move(folder), std::move(name)};
}

PathResult<std::optional<FileIdentity>> RootedDir::stat(std::string_view relative) const {
  auto located = locate(relative, false);
  if (!located) {
    // Nothing can stand below a folder that is not there.
    if (located.error().code == ENOENT) return std::nullopt;
    return tl::unexpected(std::move(located).error());
  }
  return stat_at(located->folder.get(), located->name, shown(relative));
}

PathResult<UniqueFd> RootedDir::open_regular(std::string_view relative) const {
  // The open below uses O_NOFOLLOW, so a link at the last name fails too, and O_NONBLOCK, so a
  // named pipe cannot hold it.
  const Located located = TRY(locate(relative, false));
  UniqueFd file(::openat(located.folder.get(), located.name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    return tl::unexpected(failure_at(located.folder.get(), located.name, errno, shown(relative)));
  }
  // The type is checked on the open descriptor, so it holds for exactly the file that will be
  // read; a folder opens read-only and is refused here.
  const FileIdentity facts = TRY(identify(file.get()));
  if (!facts.is_regular) {
    return tl::unexpected(PathError{PathError::Kind::changed, EINVAL,
                                    fmt::format("«{}» — не обычный файл", shown(relative))});
  }
  return file;
}

PathResult<void> RootedDir::rename(std::string_view from, std::string_view to, bool replace) const {
  const Located source = TRY(locate(from, false));
  // Only the target's missing folders are made; the source's folders must already exist.
  const Located target = TRY(locate(to, true));
  const int done =
      replace ? ::renameat(source.folder.get(), source.name.c_str(), target.folder.get(),
                           target.name.c_str())
              : rename_no_replace(source.folder.get(), source.name.c_str(), target.folder.get(),
                                  target.name.c_str());
  if (done != 0) {
    // Every failure names `to` and is checked for a link at the target, even one the source
    // caused.
    return tl::unexpected(failure_at(target.folder.get(), target.name, errno, shown(to)));
  }
  return {};
}

PathResult<void> RootedDir::check_no_links(std::string_view relative) const {
  // Walks only the folders above the last name, each opened without following; the last name may
  // be anything, even missing, but a missing folder above it fails.
  TRY(locate(relative, false));
  return {};
}

PathResult<void> replace_if_unchanged(int temp_folder, const std::string& temp_name,
                                      const Located& target,
                                      const std::optional<FileIdentity>& expected,
                                      std::string_view shown) {
  const char* from = temp_name.c_str();
  const char* to = target.name.c_str();
  // Nothing expected: the no-replace rename either puts the file in place, or fails with EEXIST
  // when anything now stands there, reported as a link or as changed.
  if (!expected) {
    if (rename_no_replace(temp_folder, from, target.folder.get(), to) == 0) return {};
    const int code = errno;
    if (code == EEXIST) {
      if (is_link_at(target.folder.get(), target.name)) {
        return tl::unexpected(path_error(ELOOP, shown));
      }
      return tl::unexpected(changed(shown));
    }
    return tl::unexpected(path_error(code, shown));
  }
  // Something expected: the target is examined again just before the rename.
  const auto now = TRY(stat_at(target.folder.get(), target.name, shown));
  if (now && now->is_link) return tl::unexpected(path_error(ELOOP, shown));
  // Missing, or a different inode, size or time, refuses the swap and leaves the temporary file
  // where it is.
  if (!now || !same_version(*now, *expected)) return tl::unexpected(changed(shown));
  // renameat replaces the target in one step, so a reader of the target sees either the old file
  // or the new one.
  if (::renameat(temp_folder, from, target.folder.get(), to) != 0) {
    return tl::unexpected(path_error(errno, shown));
  }
  return {};
}

PathResult<std::vector<std::string>> folder_names(int folder) {
  // fdopendir takes over the descriptor it is given, so a duplicate is handed over and the
  // caller's `folder` stays open.
  const int own = ::dup(folder);
  if (own < 0) return tl::unexpected(path_error(errno, ""));
  const CHandle<DIR, ::closedir> listing(::fdopendir(own));
  if (!listing) {
    // fdopendir failed and did not take `own`, so it is closed here; errno is saved first because
    // close may change it.
    const int code = errno;
    ::close(own);
    return tl::unexpected(path_error(code, ""));
  }
  // The copy shares its offset with `folder`: start from the top whatever was read before.
  ::rewinddir(listing.get());
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on error; errno, cleared before each call, tells
    // them apart.
    errno = 0;
    const dirent* item = ::readdir(listing.get());
    if (item == nullptr) {
      if (errno != 0) return tl::unexpected(path_error(errno, ""));
      return names;
    }
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

PathResult<UniqueFd> create_file(int folder, const std::string& name) {
  // Not O_TRUNC: whatever stands there is emptied only once it is known to be a regular file,
  // and O_NONBLOCK keeps a named pipe put there from holding the open.
  UniqueFd file(::openat(folder, name.c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  // The bare name is the shown text, with no prefix.
  if (!file.valid()) return tl::unexpected(failure_at(folder, name, errno, name));
  const FileIdentity facts = TRY(identify(file.get()));
  if (!facts.is_regular) {
    return tl::unexpected(
        PathError{PathError::Kind::changed, EINVAL, fmt::format("«{}» — не обычный файл", name)});
  }
  // Emptied only after the type check, so a pipe or device is never truncated; an existing regular
  // file loses its content here.
  if (::ftruncate(file.get(), 0) != 0) return tl::unexpected(path_error(errno, name));
  return file;
}

}  // namespace ostrel
