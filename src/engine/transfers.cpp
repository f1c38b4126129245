#include "engine/transfers.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <system_error>

#include "api/nodes.h"
#include "engine/conflict_name.h"
#include "engine/entries.h"
#include "engine/file_facts.h"

namespace ostrel::engine {
namespace {

namespace fs = std::filesystem;

tl::unexpected<SyncError> local_failure(int error) {
  return tl::unexpected(SyncError::message(strerror(error)));
}

// Creates `folder` with every missing parent (0777 before the umask).
SyncResult<void> create_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return tl::unexpected(SyncError::message(error.message()));
  return {};
}

SyncResult<fs::path> temp_area(const PassContext& pass) {
  fs::path folder = pass.root() / kWorkFolder / kTempFolder;
  TRY(create_folders(folder));
  return folder;
}

// Renames `from` to `to`, never over an existing file: a conflict copy of the same minute that
// is already there keeps its content.
SyncResult<void> rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return local_failure(errno);
  // The file system cannot refuse by itself.
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) return local_failure(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return local_failure(errno);
  return {};
}

}  // namespace

SyncResult<std::optional<std::int64_t>> ensure_parent(PassContext& pass, std::string_view path) {
  const std::string parent(parent_of(path));
  if (parent.empty()) return std::nullopt;
  if (const auto known = pass.folder_ids().find(parent); known != pass.folder_ids().end()) {
    return known->second;
  }
  const std::optional<std::int64_t> grandparent = TRY(ensure_parent(pass, parent));
  const api::NodeRef created = TRY(api::create_folder(pass.client(), name_of(parent), grandparent));
  pass.folder_ids()[parent] = created.id;
  TRY(write_entry(pass.database(), parent, created.id, "folder", std::nullopt, std::nullopt, 0, 0));
  return created.id;
}

SyncResult<void> download(PassContext& pass, std::string_view path, const RemoteItem& remote) {
  if (pass.paused()) return tl::unexpected(SyncError::paused());
  pass.set_progress(download_progress_text(path));
  const fs::path temp =
      TRY(temp_area(pass)) / fmt::format("{}-{}.part", remote.id, remote.version_id.value_or(0));
  TRY(api::download_node(pass.client(), remote.id, remote.version_id, temp));

  const fs::path target = pass.local_path(path);
  TRY(create_folders(target.parent_path()));
  if (::rename(temp.c_str(), target.c_str()) != 0) return local_failure(errno);
  const FileStat facts = TRY(stat_file(pass.root(), path));
  std::string hash = remote.sha256 ? *remote.sha256 : TRY(hash_file(target));
  TRY(write_entry(pass.database(), path, remote.id, "file", remote.version_id, std::move(hash),
                  facts.size, facts.mtime));
  return {};
}

SyncResult<std::string> check_download(PassContext& pass, const RemoteItem& remote) {
  const fs::path check = TRY(temp_area(pass)) / fmt::format("check-{}.part", remote.id);
  TRY(api::download_node(pass.client(), remote.id, remote.version_id, check));
  std::string hash = TRY(hash_file(check));
  ::unlink(check.c_str());
  return hash;
}

SyncResult<void> upload(PassContext& pass, std::string_view path, std::string_view sha256,
                        std::optional<std::int64_t> base_version_id, bool if_absent) {
  if (pass.paused()) return tl::unexpected(SyncError::paused());
  if (!pass.can_write(path)) return {};
  const std::optional<std::int64_t> parent = TRY(ensure_parent(pass, path));
  const FileStat facts = TRY(stat_file(pass.root(), path));

  ProgressThrottle throttle(pass.shared().deps().clock, pass.timings().upload_interval);
  const auto progress = [&](std::uint64_t sent, std::uint64_t total) {
    if (!throttle.due()) return;
    std::string text = upload_progress_text(path, sent, total);
    pass.shared().update_status([&](StatusRecord& status) { status.detail = std::move(text); });
  };
  auto done = api::upload_file(pass.client(),
                               api::UploadRequest{.parent_id = parent,
                                                  .name = std::string(name_of(path)),
                                                  .local_file = pass.local_path(path),
                                                  .sha256 = std::string(sha256),
                                                  .base_version_id = base_version_id,
                                                  .if_absent = if_absent},
                               progress);
  if (!done) {
    if (done.error().kind() == api::ApiError::Kind::Forbidden) return {};
    return tl::unexpected(std::move(done).error());
  }
  TRY(write_entry(pass.database(), path, done->node.id, "file", done->version_id,
                  std::string(sha256), facts.size, facts.mtime));
  return {};
}

SyncResult<void> conflict_copy(PassContext& pass, std::string_view path, const RemoteItem& remote) {
  const std::string copy =
      conflict_copy_path(path, conflict_stamp(pass.shared().deps().clock.wall_now()));
  TRY(rename_without_replacing(pass.local_path(path), pass.local_path(copy)));
  TRY(download(pass, path, remote));
  const std::string hash = TRY(hash_file(pass.local_path(copy)));
  // The copy is an ordinary new local file from now on; a later pass retries what fails here.
  (void)upload(pass, copy, hash, std::nullopt, true);
  return {};
}

void trash(PassContext& pass, std::string_view path) {
  (void)pass.shared().deps().trash.trash(pass.local_path(path).string());
}

}  // namespace ostrel::engine
