// RootedDir: a folder that the program writes below, such as the sync folder.
//
// Every path is a relative path ("a/b/c") resolved from the folder's descriptor one name at a
// time with O_NOFOLLOW, so nothing is ever created, renamed, written or removed through a
// symbolic link, even one that appears while the program works: a path that meets a link fails
// with PathError::Kind::link and the text names the link. The folder itself may be reached
// through links (the user chose it). Files are created 0666 and folders 0777 before the umask.
//
// Every method is safe to call from any thread; the folder's descriptor is only read.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/result.h"
#include "base/unique_fd.h"

namespace ostrel {

struct PathError {
  enum class Kind {
    link,        // a name on the way is a symbolic link
    too_long,    // a name is longer than the file system allows
    no_space,    // the file system is full (or over quota)
    changed,     // the file is not as the caller saw it (changed, appeared or not a regular file)
    denied,      // the system refuses this user access to it
    wrong_kind,  // a file stands where a folder is needed, or a folder where a file is
    other,       // any other failure of the system
  };
  Kind kind = Kind::other;
  int code = 0;      // errno
  std::string text;  // what the user sees
};

template <class T>
using PathResult = tl::expected<T, PathError>;

// What identifies one version of a file on disk: if any of these moved, the content may have.
struct FileIdentity {
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  bool is_regular = false;
  bool is_dir = false;
  bool is_link = false;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& info);
// A file time in nanoseconds since the Unix epoch. A time 64 bits cannot hold (before 1677 or
// after 2262) saturates at the nearer end, so every reading of one file gives the same value.
std::int64_t nanoseconds_of(const struct timespec& time);
// The same regular file with the same content as far as metadata tells: inode, size and time.
bool same_version(const FileIdentity& now, const FileIdentity& seen);
// The identity of an open file.
PathResult<FileIdentity> identify(int fd);

// A folder and the last name of a path inside it.
struct Located {
  UniqueFd folder;
  std::string name;
};

class RootedDir {
 public:
  // Opens `root` (links in `root` itself are followed). Error texts name paths as
  // `shown_prefix` + the relative path (e.g. "Файлы компании/" for a subtree shown to the user
  // from an outer folder).
  static PathResult<RootedDir> open(const std::filesystem::path& root,
                                    std::string shown_prefix = {});
  // Takes an already opened folder.
  RootedDir(std::filesystem::path root, UniqueFd fd, std::string shown_prefix = {})
      : root_(std::move(root)), fd_(std::move(fd)), shown_prefix_(std::move(shown_prefix)) {}

  const std::filesystem::path& path() const { return root_; }
  int fd() const { return fd_.get(); }
  // root + the relative path, for calls that need a whole path.
  std::filesystem::path full_path(std::string_view relative) const;
  // The relative path as error texts name it.
  std::string shown(std::string_view relative) const;

  // The folder at `relative` ("" is the root itself). With `create`, missing folders on the way
  // are made.
  PathResult<UniqueFd> open_folder(std::string_view relative, bool create) const;
  // The folder holding `relative` and its last name; with `create_parents` the missing folders
  // above it are made.
  PathResult<Located> locate(std::string_view relative, bool create_parents) const;

  // What stands at `relative` now, not following a link at its end; none when nothing does.
  PathResult<std::optional<FileIdentity>> stat(std::string_view relative) const;

  // Opens the regular file at `relative` for reading. Never blocks on a named pipe or a device:
  // anything but a regular file fails with Kind::changed.
  PathResult<UniqueFd> open_regular(std::string_view relative) const;

  // Renames `from` to `to` (both relative), making the folders above `to`. With `replace`
  // false, an existing `to` is never replaced (fails with EEXIST).
  PathResult<void> rename(std::string_view from, std::string_view to, bool replace) const;

  // Whether `relative` is reached without a link on the way (its own last name may be one).
  PathResult<void> check_no_links(std::string_view relative) const;

 private:
  std::filesystem::path root_;
  UniqueFd fd_;
  std::string shown_prefix_;
};

// Puts the file `temp_name` of the folder `temp_folder` at `target`'s place inside `into`, only
// if what stands there is still what the caller saw: nothing (`expected` none: the rename never
// replaces a file that appeared meanwhile), or the very same file (inode, size and time).
// Otherwise fails with Kind::changed, or Kind::link when a link stands there, and leaves both
// files as they are. `shown` names the target in error texts.
PathResult<void> replace_if_unchanged(int temp_folder, const std::string& temp_name,
                                      const Located& target,
                                      const std::optional<FileIdentity>& expected,
                                      std::string_view shown);

// The names in an open folder (without "." and ".."), in the order the system gives them.
PathResult<std::vector<std::string>> folder_names(int folder);

// Creates (or empties) a regular file for reading and writing in `folder`, never through a link
// and never blocking: anything but a regular file there fails with Kind::changed.
PathResult<UniqueFd> create_file(int folder, const std::string& name);

// PathError from errno for the given path shown to the user.
PathError path_error(int code, std::string_view shown_path);

}  // namespace ostrel
