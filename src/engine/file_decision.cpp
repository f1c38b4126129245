/*
 * Chooses one action per file path from which of three views exist: the server record, the
 * last-sync entry and the local file. A server change shows as a different version id; a local
 * change shows as different size or time plus a different hash. needs_local_hash tells the caller
 * when decide_file will compare a hash, so hashing is skipped when size and time match the entry.
 */
#include "engine/file_decision.h"

#include <cassert>

namespace ostrel::engine {
namespace {

using Kind = FileAction::Kind;

bool same_metadata(const LocalItem& local, const EntryRecord& entry) {
  // Equal size and time count as unchanged without reading the content.
  return local.size == entry.size && local.mtime == entry.mtime;
}

std::optional<std::string> owned(const std::optional<std::string_view>& text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

FileAction act(Kind kind, int64_t node_id = 0, std::optional<int64_t> version_id = std::nullopt,
               std::optional<std::string> sha256 = std::nullopt) {
  return FileAction{kind, node_id, version_id, std::move(sha256)};
}

// R, E and L all present.
FileAction decide_all_three(const RemoteRecord& remote, const EntryRecord& entry,
                            const LocalItem& local, const std::optional<std::string>& local_hash) {
  const bool remote_changed = remote.version_id != entry.version_id;
  const bool unchanged_metadata = same_metadata(local, entry);
  // Changed only if the metadata differs and either no hash was recorded or the hash differs; a
  // touched file with the same content is not a change.
  const bool local_changed = !unchanged_metadata && (!entry.sha256 || local_hash != entry.sha256);

  if (local_changed && !remote_changed) {
    // The upload's base is the entry's version, which equals the server's here because the server
    // did not change.
    return act(Kind::UploadVersion, remote.id, entry.version_id, local_hash);
  }
  if (local_changed) {
    // Both sides changed; the same content on both needs no transfer.
    if (remote.sha256 == local_hash) {
      return act(Kind::WriteEntry, remote.id, remote.version_id, local_hash);
    }
    return act(Kind::ConflictCopy, remote.id, remote.version_id);
  }
  if (remote_changed) return act(Kind::Download, remote.id, remote.version_id);
  // Neither side changed its content: a missing flag or moved metadata still rewrites the entry.
  // The stored hash is preferred, and local_hash is used only when the entry had none.
  if (entry.missing || !unchanged_metadata) {
    // Back in place, or touched without a content change: record it again.
    return act(Kind::WriteEntry, remote.id, remote.version_id,
               entry.sha256 ? owned(entry.sha256) : local_hash);
  }
  return act(Kind::Nothing);
}

}  // namespace

bool needs_local_hash(const FileViews& v) {
  if (v.local == nullptr) return false;
  if (v.remote != nullptr && v.entry != nullptr) return !same_metadata(*v.local, *v.entry);
  // With all three views the hash is needed only when the metadata moved. With an entry but no
  // server file it is never needed. With no entry it always is.
  return v.entry == nullptr;  // a new local file, adopted or uploaded
}

FileAction decide_file(const FileViews& v, const std::optional<std::string>& local_hash) {
  assert(!needs_local_hash(v) || local_hash.has_value());
  const RemoteRecord* remote = v.remote;
  const EntryRecord* entry = v.entry;
  const LocalItem* local = v.local;

  if (remote != nullptr && entry != nullptr) {
    if (local != nullptr) return decide_all_three(*remote, *entry, *local, local_hash);
    // No local file: a restore request downloads, an entry already missing waits, a server change
    // downloads, and otherwise the deletion is recorded.
    if (entry->restore) return act(Kind::Download, remote->id, remote->version_id);
    if (entry->missing) return act(Kind::Nothing);
    if (remote->version_id != entry->version_id) {
      return act(Kind::Download, remote->id, remote->version_id);
    }
    return act(Kind::MarkMissing);
  }
  if (remote != nullptr) {
    if (local == nullptr) return act(Kind::Download, remote->id, remote->version_id);
    // Server file without an entry: the local file is adopted only if its hash equals the
    // server's.
    if (remote->sha256) {
      if (remote->sha256 == local_hash) {
        return act(Kind::WriteEntry, remote->id, remote->version_id, local_hash);
      }
      return act(Kind::ConflictCopy, remote->id, remote->version_id);
    }
    // Without a server hash, an equal size sends the file to a content check and any other size to
    // a conflict copy.
    if (remote->size == local->size) {
      return act(Kind::CheckDownload, remote->id, remote->version_id, local_hash);
    }
    return act(Kind::ConflictCopy, remote->id, remote->version_id);
  }
  if (entry != nullptr) {
    // Deleted on the server: the local file goes to the trash only if its size and time still
    // match the entry.
    if (local != nullptr && same_metadata(*local, *entry)) return act(Kind::TrashAndDeleteEntry);
    return act(Kind::DeleteEntry);
  }
  // Only local: uploaded as a new node, hence node id 0 and no base version.
  if (local != nullptr) return act(Kind::UploadNew, 0, std::nullopt, local_hash);
  return act(Kind::Nothing);
}

}  // namespace ostrel::engine
