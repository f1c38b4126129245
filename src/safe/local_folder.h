// The local folder a Safe download lands in, reached through one descriptor: every
// name below is one component looked up inside it, and a final component that is a
// symbolic link is never followed. Blocking; one LocalFolder per download.
#pragma once

#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace ostrel::safe {

class LocalFolder {
 public:
  // The folder at `path` (links on the way to it are followed: the user chose it).
  static Result<LocalFolder> open(const std::string& path);

  // Whether anything is there, a dangling link included.
  Result<bool> has(const std::string& name) const;

  // The temporary file, created (0666 before the umask) or taken over from an earlier
  // broken run, and emptied. Held with an exclusive lock for as long as the descriptor
  // lives, so a second download into the same temporary file is refused instead of
  // writing into the first one.
  Result<UniqueFd> create_part_file(const std::string& name) const;

  Result<void> remove(const std::string& name) const;

  // Renames `from` to `to` without ever replacing what is at `to`: false when something
  // is there.
  Result<bool> rename_no_replace(const std::string& from, const std::string& to) const;

 private:
  explicit LocalFolder(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace ostrel::safe
