// Transfers of one pass: download, check download, upload with its scope rule and missing
// parent folders, conflict copy and trash.
//
// Everything runs on the engine thread inside one pass (PassContext), except the middle of a
// download or an upload begun as a Transfer (below), which may run on another thread while the
// pass goes on. Every local write goes through the pass's RootedDir: nothing is written, renamed or
// trashed through a symbolic link. Downloads land in the root's working folder ".ostrel/tmp", are
// hashed as they stream, flushed to disk, and take their place only once the whole body has
// arrived as announced and only if the file there is still the one the pass decided on (or, where
// it saw none, nothing has appeared since); otherwise the user's file stays and the path is left to
// the next pass. A failed download removes its temporary file. The paused flag is read at the start
// of every download and upload.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_facts.h"
#include "base/rooted_dir.h"
#include "engine/pass_context.h"
#include "engine/remote_map.h"
#include "engine/sync_error.h"

namespace ostrel::engine {

// Id of the folder that must hold `path` (none: the tree's root), creating missing folders on
// the server from the top down; each created folder goes into the folder id map and gets an
// entry. Does not consult the scope rule.
SyncResult<std::optional<std::int64_t>> ensure_parent(PassContext& pass, std::string_view path);

// Removes what failed or killed downloads left in the temporary area. Failures are ignored.
void clear_temp_area(const PassContext& pass);

// A download or an upload in three parts, so that its slow middle may run beside others:
// begun on the engine thread (the checks, the folders, the temporary file, the progress text:
// everything that touches the pass), run on any thread (the network call and the temporary file,
// with a clone of the pass's client; nothing of the pass but the status display), and finished
// on the engine thread (placement, entry, what follows). Each part once, in that order.
class Transfer {
 public:
  virtual ~Transfer() = default;
  virtual void run() = 0;
  // The outcome, as the one-piece operation below returns it.
  virtual SyncResult<void> finish(PassContext& pass) = 0;
};
using TransferPtr = std::unique_ptr<Transfer>;

// Downloads `remote` (its version, when it has one) to root + path and writes the path's entry
// with the remote version and hash (the hash of the received content when the server gave
// none), and the size and time of the file written. `seen` is the file the decision saw at the
// path (none: no file); if the path holds anything else by the time the download is complete,
// nothing is replaced or recorded and the result is Skipped. A body whose size or hash differs
// from the announced node is neither placed nor recorded (Skipped, named as damaged). A body the
// folder refused this user is not fetched again until the folder changes (Skipped, no access).
// Paused; the ApiError of the call (Network also for a local write failure); Message for a full
// local disk and other local failures; Skipped for a link on the way or a file where a folder
// should be.
SyncResult<void> download(PassContext& pass, std::string_view path, const RemoteItem& remote,
                          const std::optional<FileIdentity>& seen);
SyncResult<TransferPtr> begin_download(PassContext& pass, std::string_view path,
                                       const RemoteItem& remote,
                                       const std::optional<FileIdentity>& seen);

// The SHA-256 of the remote content at `path`, downloaded into a check file that is always
// removed; a body unlike the announced node fails as in download().
SyncResult<std::string> check_download(PassContext& pass, std::string_view path,
                                       const RemoteItem& remote);

// Uploads root + path as a new file (no base version) or a new version of a known node, then
// writes the path's entry with the node and version the server reports and the size and time of
// the content that was hashed. Skipped (silently) when the file is no longer the one hashed.
// Succeeds without doing anything when the scope rule forbids the write, and without writing
// anything when the server answers Forbidden; every other failure is returned (Conflict
// included). `read_from`, when valid, is the descriptor the hash was read from, read again
// instead of opening the file anew. begin_upload gives null when there is nothing to send.
SyncResult<void> upload(PassContext& pass, std::string_view path, const HashedFile& hashed,
                        std::optional<std::int64_t> base_version_id, bool if_absent,
                        UniqueFd read_from = {});
SyncResult<TransferPtr> begin_upload(PassContext& pass, std::string_view path,
                                     const HashedFile& hashed,
                                     std::optional<std::int64_t> base_version_id, bool if_absent,
                                     UniqueFd read_from = {});

// Both sides changed: the local file moves aside to its conflict-copy name (never over an
// existing file), the remote content is downloaded to `path`, and the copy is offered to the
// server as a new file (that upload's failures are ignored). Begun, the local file has moved
// aside; the copy is offered when it finishes.
SyncResult<void> conflict_copy(PassContext& pass, std::string_view path, const RemoteItem& remote);
SyncResult<TransferPtr> begin_conflict_copy(PassContext& pass, std::string_view path,
                                            const RemoteItem& remote);

// Moves root + path into the desktop trash, unless a link lies on the way or, when `seen` is
// given, the file is no longer the one seen (the user's edit stays where it is). Failures leave
// the file where it is. Whether it went.
// `activity` is recorded for it, unless none.
bool trash(PassContext& pass, std::string_view path, const std::optional<FileIdentity>& seen,
           std::optional<store::ActivityKind> activity = store::ActivityKind::trashed);

}  // namespace ostrel::engine
