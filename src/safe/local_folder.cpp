/*
 * Wraps one directory descriptor so that the existence check, creation of the locked temporary
 * file, removal and the no-replace rename all look names up relative to it. open is the only way
 * to get one. The other methods work through fd_ and report failures as the system's error text.
 */
#include "safe/local_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::safe {
namespace {

tl::unexpected<Error> system_failure(int error) { return fail(strerror(error)); }

}  // namespace

Result<LocalFolder> LocalFolder::open(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return system_failure(errno);
  return LocalFolder(std::move(fd));
}

Result<bool> LocalFolder::has(const std::string& name) const {
  struct stat info {};
  if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  return system_failure(errno);
}

Result<UniqueFd> LocalFolder::create_part_file(const std::string& name) const {
  // Not truncated on opening, since another download may be writing it; not blocking on a
  // FIFO planted under the name.
  UniqueFd fd(::openat(fd_.get(), name.c_str(),
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.valid()) return system_failure(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return system_failure(errno);
  // A directory or other non-regular file found under the name is refused with EINVAL's text.
  if (!S_ISREG(info.st_mode)) return system_failure(EINVAL);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail("Этот файл уже скачивается в эту папку");
    return system_failure(errno);
  }
  // Emptying comes only after the lock, so a file that another download still holds is never
  // emptied.
  if (::ftruncate(fd.get(), 0) != 0) return system_failure(errno);
  return fd;
}

Result<void> LocalFolder::remove(const std::string& name) const {
  if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) return system_failure(errno);
  return {};
}

Result<bool> LocalFolder::rename_no_replace(const std::string& from, const std::string& to) const {
  if (::renameat2(fd_.get(), from.c_str(), fd_.get(), to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  // EINVAL and ENOSYS are taken to mean the flag is unsupported; any other error ends here.
  if (errno != EINVAL && errno != ENOSYS) return system_failure(errno);
  // A file system without the flag: a new link fails just the same when the name is taken.
  if (::linkat(fd_.get(), from.c_str(), fd_.get(), to.c_str(), 0) != 0) {
    if (errno == EEXIST) return false;
    return system_failure(errno);
  }
  // Until this unlink the file stands under both names; if the unlink fails, its error is returned
  // even though `to` already holds the file.
  if (::unlinkat(fd_.get(), from.c_str(), 0) != 0) return system_failure(errno);
  return true;
}

}  // namespace ostrel::safe
