// safe_download: the node decrypted as it arrives into a temporary file beside the
// target, synced, then given the first free name. Everything in the destination folder
// goes through its descriptor without following a link.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "api/nodes.h"
#include "base/file_writer.h"
#include "base/rooted_dir.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "safe/commands.h"
#include "safe/download_name.h"
#include "safe/session.h"
#include "vault/file_format.h"
#include "vault/names.h"

namespace ostrel::safe {
namespace {

tl::unexpected<Error> path_failure(int code, std::string_view shown) {
  return fail(path_error(code, shown).text);
}

constexpr const char* kBusyText = "Этот файл уже скачивается в эту папку";

tl::unexpected<Error> not_ours(std::string_view name) {
  return fail(fmt::format(
      "«{}» уже есть в этой папке, и это не файл Ostrel: уберите его и повторите скачивание",
      name));
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes what stands at the temporary name, if it is a leftover of an earlier download that
// broke off: a regular file of this user with no other name, which no download holds locked.
// Anything else stays as it is and refuses the download.
Result<void> remove_leftover(const RootedDir& folder, const std::string& name) {
  struct stat seen {};
  if (::fstatat(folder.fd(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return path_failure(errno, name);
  }
  if (S_ISLNK(seen.st_mode)) return path_failure(ELOOP, name);
  if (!S_ISREG(seen.st_mode) || seen.st_nlink != 1 || seen.st_uid != ::geteuid()) {
    return not_ours(name);
  }
  UniqueFd file(
      ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return path_failure(errno, name);
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return path_failure(errno, name);
  if (!same_file(opened, seen)) return not_ours(name);
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(kBusyText);
    return path_failure(errno, name);
  }
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return path_failure(errno, name);
  }
  return {};
}

// The temporary file, always made new (0666 before the umask) and never through a link: what
// already stands at its name, such as a hard link to a file elsewhere, is never written into.
// Only a leftover of our own is removed first. The file stays locked while its descriptor
// lives, so a download that finds it refuses instead of removing it.
Result<UniqueFd> open_part_file(const RootedDir& folder, const std::string& name) {
  TRY(remove_leftover(folder, name));
  UniqueFd file(::openat(folder.fd(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.valid()) {
    // Made by another download just now, or put there by something else.
    if (errno == EEXIST) return fail(kBusyText);
    return path_failure(errno, name);
  }
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(kBusyText);
    return path_failure(errno, name);
  }
  // Another download may have taken the name over between the creation and the lock.
  struct stat made {};
  struct stat there {};
  if (::fstat(file.get(), &made) != 0) return path_failure(errno, name);
  if (::fstatat(folder.fd(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(made, there)) {
    return fail(kBusyText);
  }
  return file;
}

// The temporary file, made when the first byte of the reply arrives, so that a refused
// request leaves nothing behind.
class PartFile {
 public:
  PartFile(const RootedDir& folder, std::string name) : folder_(folder), name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  Result<void> open() {
    if (!file_.valid()) {
      file_ = TRY(open_part_file(folder_, name_));
      writer_.emplace(file_.get());
    }
    return {};
  }

  Result<void> write(std::span<const unsigned char> bytes) {
    TRY(open());
    if (auto written = writer_->append(std::as_bytes(bytes)); !written) {
      return path_failure(written.error(), "");
    }
    return {};
  }

  // Synced to stable storage. The file stays open, and so locked, until it has its name:
  // another download must not empty it between the sync and the rename.
  Result<void> sync() {
    TRY(open());
    if (auto synced = writer_->sync(); !synced) return path_failure(synced.error(), name_);
    return {};
  }

  // Removes the file if this download holds it.
  void discard() {
    if (!file_.valid()) return;
    (void)::unlinkat(folder_.fd(), name_.c_str(), 0);
    writer_.reset();
    file_.reset();
  }

 private:
  const RootedDir& folder_;
  const std::string name_;
  UniqueFd file_;
  std::optional<FileWriter> writer_;  // over file_, once it is open
};

// Moves the temporary file to `target`, or to the next free number whenever something takes
// the name first: what stands there is never replaced. The name it got.
Result<std::string> move_into_place(const RootedDir& folder, const std::string& part,
                                    const std::string& name, std::string target,
                                    std::uint64_t number) {
  for (;;) {
    auto located = folder.locate(target, false);
    if (!located) return fail(located.error().text);
    auto moved = replace_if_unchanged(folder.fd(), part, *located, std::nullopt, target);
    if (moved) return target;
    const auto kind = moved.error().kind;
    if (kind != PathError::Kind::changed && kind != PathError::Kind::link) {
      return fail(moved.error().text);
    }
    do {
      target = numbered_name(name, ++number);
      auto there = folder.stat(target);
      if (!there) return fail(there.error().text);
      if (!*there) break;
    } while (true);
  }
}

}  // namespace

Result<Json> safe_download(const SafeDeps& deps, const DownloadRequest& request) {
  auto session = TRY(begin_session(deps));
  TRY(vault::check_name(request.name));
  const std::int64_t stored_size = std::max<std::int64_t>(0, request.stored_size);

  auto folder = RootedDir::open(request.folder);
  if (!folder) return fail(folder.error().text);
  std::string target = request.name;
  std::uint64_t number = 1;
  for (;;) {
    auto there = folder->stat(target);
    if (!there) return fail(there.error().text);
    if (!*there) break;
    target = numbered_name(request.name, ++number);
  }

  PartFile part(*folder, part_file_name(request.name));
  vault::FileDecryptor reader(
      session.access.key, stored_size,
      [&](std::span<const unsigned char> plain) { return part.write(plain); });
  bool arrived = false;
  std::optional<Error> local_failure;
  auto received = api::download_node_to(
      session.client, request.node_id, std::nullopt,
      [&](std::span<const std::byte> piece) -> tl::expected<void, api::ApiError> {
        arrived = true;
        auto fed = part.open().and_then([&] {
          return reader.feed(
              std::span(reinterpret_cast<const unsigned char*>(piece.data()), piece.size()));
        });
        if (fed) return {};
        local_failure = std::move(fed).error();
        return tl::unexpected(api::ApiError::network(local_failure->text));
      });
  if (!received && !arrived) return disk_failure(received.error());

  Result<void> saved;
  if (local_failure) {
    saved = tl::unexpected(*local_failure);
  } else if (received) {
    saved = reader.finish();
  } else {
    saved = reader.finish(received.error().display_text());
  }
  if (saved) saved = part.sync();
  if (!saved) {
    part.discard();
    return tl::unexpected(std::move(saved).error());
  }
  // A failed rename leaves the synced temporary file in place. Closing cannot lose what the
  // sync already put on the disk.
  target = TRY(move_into_place(*folder, part.name(), request.name, std::move(target), number));
  return Json(to_valid_utf8((std::filesystem::path(request.folder) / target).string()));
}

}  // namespace ostrel::safe
