// The rows of the tables as the rest of the program sees them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/node_kind.h"

namespace ostrel::store {

// A row of `remote`: one node of a disk tree as the changes feed reported it.
struct RemoteNode {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id{};  // absent: the node lies at the top of the tree
  NodeKind kind = NodeKind::other;
  std::string name{};
  std::optional<std::int64_t> version_id{};
  std::optional<std::string> sha256{};  // lowercase hex
  std::int64_t size = 0;
  bool deleted = false;

  bool operator==(const RemoteNode&) const = default;
};

// A live row of `remote` while it is being read: the texts lie in the database's own memory and
// last only until the reader moves on.
struct RemoteNodeView {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id{};
  NodeKind kind = NodeKind::other;
  std::string_view name{};
  std::optional<std::int64_t> version_id{};
  std::optional<std::string_view> sha256{};
  std::int64_t size = 0;
};

// A row of `entries` without its key: the last synced state of one local path.
struct Entry {
  std::int64_t node_id = 0;
  NodeKind kind = NodeKind::other;
  std::optional<std::int64_t> version_id{};
  std::optional<std::string> sha256{};
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
  bool missing = false;    // the local path is gone and its deletion waits for the user
  bool restore = false;    // the user asked to bring the path back from the disk

  bool operator==(const Entry&) const = default;
};

// A row of `entries` while it is being read, with the same lifetime as a RemoteNodeView.
struct EntryView {
  std::string_view path{};
  std::int64_t node_id = 0;
  NodeKind kind = NodeKind::other;
  std::optional<std::int64_t> version_id{};
  std::optional<std::string_view> sha256{};
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  bool missing = false;
  bool restore = false;
};

// Entries keyed by their path relative to the sync root. Ordered byte by byte, so a
// folder comes before everything below it, and lookups may use a std::string_view.
using EntryMap = std::map<std::string, Entry, std::less<>>;

// What a backup source copies: a plain folder or a 1C information base.
enum class SourceKind { folder, one_c };

// Where a backup source stands.
enum class SourceState { waiting, running, ok, error, offline, warning, busy };

// The texts the kinds and states have in the database, the commands and the records: "folder",
// "1c"; "waiting", "running", "ok", "error", "offline", "warning", "busy".
std::string_view to_text(SourceKind kind);
std::string_view to_text(SourceState state);
// The kind or state a text names; absent for any other text.
std::optional<SourceKind> source_kind_from(std::string_view text);
std::optional<SourceState> source_state_from(std::string_view text);

// A row of `backup_sources`.
struct BackupSource {
  std::int64_t id = 0;
  std::string path{};  // absolute, canonical local path
  std::string name{};  // the source's folder name on the disk
  SourceKind kind = SourceKind::folder;
  std::int64_t every_hours = 0;
  std::optional<std::int64_t> remote_id{};
  std::optional<std::int64_t> last_run{};  // Unix seconds (UTC)
  std::optional<std::int64_t> last_ok{};   // Unix seconds (UTC)
  SourceState state = SourceState::waiting;
  std::string message{};
  // The root folder's device and inode when the source was added; absent for older sources.
  std::optional<std::int64_t> root_device{};
  std::optional<std::int64_t> root_inode{};

  bool operator==(const BackupSource&) const = default;
};

// A row of `backup_files` without its keys (source id and path).
struct BackupFile {
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
  std::string sha256{};    // lowercase hex
  bool gone = false;       // the file disappeared from the computer; its copy stays

  bool operator==(const BackupFile&) const = default;
};

// One source's file list keyed by the path relative to the source folder, ordered
// byte by byte.
using BackupFileMap = std::map<std::string, BackupFile, std::less<>>;

struct FileTotals {
  std::int64_t files = 0;  // files still present
  std::int64_t bytes = 0;  // their total size
  std::int64_t gone = 0;   // files that disappeared

  bool operator==(const FileTotals&) const = default;
};

}  // namespace ostrel::store
