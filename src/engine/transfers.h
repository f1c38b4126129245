// Transfers of one pass: download, check download, upload with its scope rule and missing
// parent folders, conflict copy and trash.
//
// Everything runs on the engine thread, one transfer at a time, inside one pass (PassContext).
// Downloads land in the root's working folder ".ostrel/tmp" and are renamed into place only
// once the whole body has arrived, so an interrupted download leaves the old file untouched
// (its ".part" file stays until the next download of that node and version overwrites it).
// The paused flag is read at the start of every download and upload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/pass_context.h"
#include "engine/remote_map.h"
#include "engine/sync_error.h"

namespace ostrel::engine {

// The working folder inside every sync root, and its temporary area.
inline constexpr std::string_view kWorkFolder = ".ostrel";
inline constexpr std::string_view kTempFolder = "tmp";

// Id of the folder that must hold `path` (none: the tree's root), creating missing folders on
// the server from the top down; each created folder goes into the folder id map and gets an
// entry. Does not consult the scope rule.
SyncResult<std::optional<std::int64_t>> ensure_parent(PassContext& pass, std::string_view path);

// Downloads `remote` (its version, when it has one) to root + path, replacing a file there,
// and writes the path's entry with the remote version and hash (the file's own hash when the
// server gave none). Paused, the ApiError of the call (Network also for a local write failure),
// or Message for the other local failures.
SyncResult<void> download(PassContext& pass, std::string_view path, const RemoteItem& remote);

// The SHA-256 of the remote content, downloaded into a check file that is removed afterwards.
SyncResult<std::string> check_download(PassContext& pass, const RemoteItem& remote);

// Uploads root + path as a new file (no base version) or a new version of a known node, then
// writes the path's entry with the node and version the server reports. Succeeds without doing
// anything when the scope rule forbids the write, and without writing anything when the server
// answers Forbidden; every other failure is returned (Conflict included).
SyncResult<void> upload(PassContext& pass, std::string_view path, std::string_view sha256,
                        std::optional<std::int64_t> base_version_id, bool if_absent);

// Both sides changed: the local file moves aside to its conflict-copy name (never over an
// existing file), the remote content is downloaded to `path`, and the copy is offered to the
// server as a new file (that upload's failures are ignored).
SyncResult<void> conflict_copy(PassContext& pass, std::string_view path, const RemoteItem& remote);

// Moves root + path into the desktop trash; on failure the file stays where it is.
void trash(PassContext& pass, std::string_view path);

}  // namespace ostrel::engine
