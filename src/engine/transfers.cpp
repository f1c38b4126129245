#include "engine/transfers.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "api/nodes.h"
#include "base/file_writer.h"
#include "base/name_rules.h"
#include "base/sha256.h"
#include "base/system_text.h"
#include "engine/conflict_name.h"
#include "engine/entries.h"
#include "engine/progress.h"

namespace ostrel::engine {
namespace {

// A file in the temporary area, removed on destruction unless it took its place.
class TempFile {
 public:
  static SyncResult<TempFile> create(const PassContext& pass, std::string name) {
    UniqueFd folder = TRY(pass.dir().open_folder(kTempArea, true));
    auto file = create_file(folder.get(), name);
    if (!file) {
      if (file.error().kind == PathError::Kind::other) {
        return tl::unexpected(write_failure(file.error().code));
      }
      return tl::unexpected(SyncError::message(std::move(file).error().text));
    }
    return TempFile(std::move(folder), std::move(name), std::move(*file));
  }
  TempFile(TempFile&&) = default;
  ~TempFile() {
    if (folder_.valid() && !placed_) ::unlinkat(folder_.get(), name_.c_str(), 0);
  }

  int fd() const { return file_.get(); }
  int folder() const { return folder_.get(); }
  const std::string& name() const { return name_; }
  void placed() { placed_ = true; }

  // A local write failure: a full disk is the user's to fix; the rest shows like a lost
  // connection, and the next pass tries again.
  static SyncError write_failure(int code) {
    if (code == ENOSPC || code == EDQUOT) return SyncError(path_error(code, ""));
    return SyncError(api::ApiError::network(system_text(code)));
  }

 private:
  TempFile(UniqueFd folder, std::string name, UniqueFd file)
      : folder_(std::move(folder)), name_(std::move(name)), file_(std::move(file)) {}

  UniqueFd folder_;
  std::string name_;
  UniqueFd file_;
  bool placed_ = false;
};

// The remote content into `temp`, flushed to disk, hashed as it streams; `on_bytes`, when given,
// hears the bytes written so far after every piece. A body whose size or hash is not the node's
// as the feed announced it fails Skipped with a note naming `shown` (when the feed gave no hash,
// only the size tells). A request to stop the cycle breaks off the transfer; a plain pause lets
// it finish. The content's hash. Any thread.
SyncResult<std::string> receive(const api::ApiClient& client, const Shared& shared,
                                const std::string& shown, const RemoteItem& remote, TempFile& temp,
                                const std::function<void(std::uint64_t)>& on_bytes = {}) {
  int local_error = 0;
  bool stopped = false;
  FileWriter writer(temp.fd());
  Sha256 hasher;
  std::int64_t size = 0;
  auto received = api::download_node_to(
      client, remote.id, remote.version_id,
      [&](std::span<const std::byte> piece) -> tl::expected<void, api::ApiError> {
        if (shared.stop_requested.load()) {
          stopped = true;
          return tl::unexpected(api::ApiError::network("stopped"));
        }
        if (auto written = writer.append(piece); !written) {
          local_error = written.error();
          return tl::unexpected(api::ApiError::network(system_text(local_error)));
        }
        hasher.update(piece.data(), piece.size());
        size += static_cast<std::int64_t>(piece.size());
        if (on_bytes) on_bytes(static_cast<std::uint64_t>(size));
        return {};
      });
  if (stopped) return tl::unexpected(SyncError::paused());
  if (local_error != 0) return tl::unexpected(TempFile::write_failure(local_error));
  if (!received) return tl::unexpected(std::move(received).error());
  std::string hash = hasher.hex_digest();
  if (size != remote.size || (remote.sha256 && *remote.sha256 != hash)) {
    return tl::unexpected(SyncError::skipped(fmt::format("Файл пришёл повреждённым: {}", shown)));
  }
  if (auto synced = writer.sync(); !synced) {
    return tl::unexpected(TempFile::write_failure(synced.error()));
  }
  return hash;
}

// The state of the folder that holds `target`; none when it cannot be read.
std::optional<FolderStamp> stamp_of(const Located& target) {
  struct stat info {};
  if (::fstat(target.folder.get(), &info) != 0) return std::nullopt;
  return folder_stamp(info);
}

// The body into its own temporary file; placed and recorded when finished.
class DownloadTransfer final : public Transfer {
 public:
  DownloadTransfer(PassContext& pass, std::string_view path, RemoteItem remote,
                   std::optional<FileIdentity> seen, TempFile temp)
      : shared_(pass.shared()),
        gate_(pass.transfer_gate()),
        client_(pass.client()),
        interval_(pass.timings().text_interval),
        path_(path),
        shown_(pass.shown_path(path)),
        remote_(std::move(remote)),
        seen_(seen),
        temp_(std::move(temp)) {}

  void run() override {
    display_.emplace(shared_, interval_, path_, &gate_);
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(remote_.size, 0));
    auto hash = receive(client_, shared_, shown_, remote_, temp_, [&](std::uint64_t done) {
      display_->moved(done, total, [&] { return download_progress_text(path_); });
    });
    if (!hash) {
      received_ = tl::unexpected(std::move(hash).error());
      return;
    }
    auto facts = identify(temp_.fd());
    if (!facts) {
      received_ = tl::unexpected(SyncError(std::move(facts).error()));
      return;
    }
    received_ = Received{std::move(*hash), *facts};
  }

  SyncResult<void> finish(PassContext& pass) override {
    Received received = TRY(std::move(received_));
    const Located target = TRY(pass.dir().locate(path_, true));
    auto placed = replace_if_unchanged(temp_.folder(), temp_.name(), target, seen_, shown_);
    if (!placed) {
      const auto folder = stamp_of(target);
      if (placed.error().kind == PathError::Kind::denied && folder) {
        pass.refused().refuse(path_, remote_.id, remote_.version_id, *folder);
      }
      return tl::unexpected(std::move(placed).error());
    }
    temp_.placed();
    pass.refused().forget(path_);
    TRY(write_entry(pass.database(), path_, remote_.id, NodeKind::file, remote_.version_id,
                    std::move(received.hash), received.facts.size, received.facts.mtime));
    pass.record_activity(path_, store::ActivityKind::downloaded,
                         store::ActivityDirection::to_computer);
    return {};
  }

 private:
  struct Received {
    std::string hash;
    FileIdentity facts;
  };

  Shared& shared_;
  ProgressGate& gate_;
  const api::ApiClient client_;
  const std::chrono::milliseconds interval_;
  const std::string path_;
  const std::string shown_;
  const RemoteItem remote_;
  const std::optional<FileIdentity> seen_;
  TempFile temp_;
  // Declared after temp_: the display goes first, once the transfer is over.
  std::optional<TransferDisplay> display_;
  SyncResult<Received> received_ = tl::unexpected(SyncError::message("not run"));
};

// The opened, hashed file to the server; recorded when finished.
class UploadTransfer final : public Transfer {
 public:
  UploadTransfer(PassContext& pass, std::string_view path, HashedFile hashed,
                 api::UploadRequest request, UniqueFd file)
      : shared_(pass.shared()),
        gate_(pass.transfer_gate()),
        client_(pass.client()),
        interval_(pass.timings().upload_interval),
        path_(path),
        hashed_(std::move(hashed)),
        request_(std::move(request)),
        file_(std::move(file)) {}

  void run() override {
    display_.emplace(shared_, interval_, path_, &gate_);
    const auto progress = [&](std::uint64_t sent, std::uint64_t total) {
      display_->moved(sent, total, [&] { return upload_progress_text(path_, sent, total); });
    };
    // A request to stop the cycle breaks the upload off at its next part; a plain pause lets it
    // finish.
    api::UploadRequest request = request_;
    request.stop_asked = [&] { return stopped_ = shared_.stop_requested.load() != 0; };
    done_ = api::upload_open_file(client_, file_.get(), request, progress);
  }

  SyncResult<void> finish(PassContext& pass) override {
    if (stopped_) return tl::unexpected(SyncError::paused());
    if (!done_) {
      if (done_.error().kind() == api::ApiError::Kind::Forbidden) return {};
      return tl::unexpected(std::move(done_).error());
    }
    // The facts of the content that was hashed: an edit during the upload shows as a change.
    TRY(write_entry(pass.database(), path_, done_->node.id, NodeKind::file, done_->version_id,
                    hashed_.sha256, hashed_.facts.size, hashed_.facts.mtime));
    pass.record_activity(path_, store::ActivityKind::uploaded, store::ActivityDirection::to_disk);
    return {};
  }

 private:
  Shared& shared_;
  ProgressGate& gate_;
  const api::ApiClient client_;
  const std::chrono::milliseconds interval_;
  const std::string path_;
  const HashedFile hashed_;
  const api::UploadRequest request_;
  const UniqueFd file_;
  std::optional<TransferDisplay> display_;
  bool stopped_ = false;
  tl::expected<api::UploadDone, api::ApiError> done_ =
      tl::unexpected(api::ApiError::network("not run"));
};

// The server's content downloaded to the path the local file left; the copy is offered to the
// server once the download has its place.
class ConflictCopyTransfer final : public Transfer {
 public:
  ConflictCopyTransfer(std::string copy, TransferPtr download)
      : copy_(std::move(copy)), download_(std::move(download)) {}

  void run() override { download_->run(); }

  SyncResult<void> finish(PassContext& pass) override {
    TRY(download_->finish(pass));
    download_.reset();  // its display goes before the copy's upload shows
    const HashedFile hashed = TRY(hash_file(pass.dir(), copy_));
    // The copy is an ordinary new local file from now on; a later pass retries what fails here.
    (void)upload(pass, copy_, hashed, std::nullopt, true);
    return {};
  }

 private:
  const std::string copy_;
  TransferPtr download_;
};

// A transfer begun and, unless there is nothing to do, run and finished here.
SyncResult<void> run_here(PassContext& pass, SyncResult<TransferPtr> begun) {
  if (!begun) return tl::unexpected(std::move(begun).error());
  if (*begun == nullptr) return {};
  (*begun)->run();
  return (*begun)->finish(pass);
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
  TRY(write_entry(pass.database(), parent, created.id, NodeKind::folder, std::nullopt, std::nullopt,
                  0, 0));
  return created.id;
}

void clear_temp_area(const PassContext& pass) {
  auto folder = pass.dir().open_folder(kTempArea, false);
  if (!folder) return;
  const auto names = folder_names(folder->get());
  if (!names) return;
  // Folders (not ours) fail and stay.
  for (const std::string& name : *names) ::unlinkat(folder->get(), name.c_str(), 0);
}

SyncResult<TransferPtr> begin_download(PassContext& pass, std::string_view path,
                                       const RemoteItem& remote,
                                       const std::optional<FileIdentity>& seen) {
  if (pass.paused()) return tl::unexpected(SyncError::paused());
  // A folder the body cannot go into is known before the body travels.
  if (const auto folder = stamp_of(TRY(pass.dir().locate(path, true)));
      folder && pass.refused().still_refused(path, remote.id, remote.version_id, *folder)) {
    return tl::unexpected(SyncError(path_error(EACCES, pass.shown_path(path))));
  }
  pass.set_progress(download_progress_text(path));
  TempFile temp = TRY(
      TempFile::create(pass, fmt::format("{}-{}.part", remote.id, remote.version_id.value_or(0))));
  return std::make_unique<DownloadTransfer>(pass, path, remote, seen, std::move(temp));
}

SyncResult<void> download(PassContext& pass, std::string_view path, const RemoteItem& remote,
                          const std::optional<FileIdentity>& seen) {
  return run_here(pass, begin_download(pass, path, remote, seen));
}

SyncResult<std::string> check_download(PassContext& pass, std::string_view path,
                                       const RemoteItem& remote) {
  TempFile check = TRY(TempFile::create(pass, fmt::format("check-{}.part", remote.id)));
  return receive(pass.client(), pass.shared(), pass.shown_path(path), remote, check);
}

SyncResult<TransferPtr> begin_upload(PassContext& pass, std::string_view path,
                                     const HashedFile& hashed,
                                     std::optional<std::int64_t> base_version_id, bool if_absent,
                                     UniqueFd read_from) {
  if (pass.paused()) return tl::unexpected(SyncError::paused());
  if (!pass.can_write(path)) return nullptr;
  const std::optional<std::int64_t> parent = TRY(ensure_parent(pass, path));
  if (!read_from.valid()) read_from = TRY(pass.dir().open_regular(path));
  // Edited since it was hashed: the next pass hashes it again.
  if (!same_version(TRY(identify(read_from.get())), hashed.facts)) {
    return tl::unexpected(SyncError::skipped({}));
  }
  return std::make_unique<UploadTransfer>(pass, path, hashed,
                                          api::UploadRequest{.parent_id = parent,
                                                             .name = std::string(name_of(path)),
                                                             .sha256 = hashed.sha256,
                                                             .base_version_id = base_version_id,
                                                             .if_absent = if_absent},
                                          std::move(read_from));
}

SyncResult<void> upload(PassContext& pass, std::string_view path, const HashedFile& hashed,
                        std::optional<std::int64_t> base_version_id, bool if_absent,
                        UniqueFd read_from) {
  return run_here(
      pass, begin_upload(pass, path, hashed, base_version_id, if_absent, std::move(read_from)));
}

SyncResult<TransferPtr> begin_conflict_copy(PassContext& pass, std::string_view path,
                                            const RemoteItem& remote) {
  std::string copy =
      conflict_copy_path(path, conflict_stamp(pass.shared().services()->clock().wall_now()));
  TRY(pass.dir().rename(path, copy, false));
  pass.record_conflict_copy(copy);
  TransferPtr download = TRY(begin_download(pass, path, remote, std::nullopt));
  return std::make_unique<ConflictCopyTransfer>(std::move(copy), std::move(download));
}

SyncResult<void> conflict_copy(PassContext& pass, std::string_view path, const RemoteItem& remote) {
  return run_here(pass, begin_conflict_copy(pass, path, remote));
}

bool trash(PassContext& pass, std::string_view path, const std::optional<FileIdentity>& seen,
           std::optional<store::ActivityKind> activity) {
  if (seen) {
    const auto now = pass.dir().stat(path);
    if (!now || !*now || !same_version(**now, *seen)) return false;
  }
  if (!pass.dir().check_no_links(path)) return false;
  if (!pass.shared().services()->deps().trash.trash(pass.local_path(path).string())) return false;
  if (activity) pass.record_activity(path, *activity, store::ActivityDirection::to_computer);
  return true;
}

}  // namespace ostrel::engine
