// What to do with one file path in a sync pass, decided from three views of it:
// the server's file (R), the entry of the last sync (E) and the local file (L).
//
// Pure: no I/O. The caller first asks needs_local_hash(), hashes the local file if
// so, then calls decide_file() and carries the action out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/tree_views.h"

namespace ostrel::engine {

struct FileAction {
  enum class Kind {
    Nothing,
    // Upload as a new version of `node_id` on top of `base_version_id`; a Conflict
    // reply turns into a conflict copy, a skipped upload leaves the entry alone.
    UploadVersion,
    // Upload as a new file, created only if absent; a Conflict or a skipped upload
    // leaves nothing behind.
    UploadNew,
    Download,
    ConflictCopy,
    // Fetch the server's content to compare: equal → write the entry, else conflict copy.
    CheckDownload,
    // Record the path as in sync with node_id / version_id / sha256 (adoption included).
    WriteEntry,
    // Deleted on the computer: mark the path missing and wait for the user.
    MarkMissing,
    // Gone on the server and unchanged here: local file to the trash, entry deleted.
    TrashAndDeleteEntry,
    // Gone on the server, changed or gone here: only the entry goes.
    DeleteEntry,
  };
  Kind kind = Kind::Nothing;
  int64_t node_id = 0;
  std::optional<int64_t> version_id{};  // the version to record, or the upload's base
  std::optional<std::string> sha256{};  // the hash to record or upload with

  bool operator==(const FileAction&) const = default;
};

struct FileViews {
  const RemoteRecord* remote = nullptr;  // R, a file
  const EntryRecord* entry = nullptr;    // E, of any kind
  const LocalItem* local = nullptr;      // L, not a directory
};

// Whether decide_file() needs the hash of the local file.
bool needs_local_hash(const FileViews& views);

// The action for one path. `local_hash` must be given when needs_local_hash() said so.
FileAction decide_file(const FileViews& views, const std::optional<std::string>& local_hash);

}  // namespace ostrel::engine
