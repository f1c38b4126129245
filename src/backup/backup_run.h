// One copy ("run") of one backup source to the disk, and the decisions it is made of.
//
// A run walks the source folder, stops at the mass-change guard when too much changed at once,
// copies each new or changed file into a snapshot while hashing it, uploads the snapshot into
// the source's folder on the disk ("Резервные копии компьютеров" / device / source name / the
// file's relative path), records what it copied and marks the files that disappeared. It only
// ever adds to the disk.
//
// Runs happen on the backup thread, one at a time. No lock is held while files are read or the
// disk is called; the source list is read again before every file, so a source removed
// meanwhile stops its run before the next file and nothing more is written for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "backup/backup_state.h"
#include "base/rooted_dir.h"
#include "store/rows.h"

namespace ostrel::backup {

// A regular file found by the walk.
struct ScannedFile {
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
  // The path below the source as the file system spells it (the key is its text form, with
  // invalid UTF-8 replaced, which may not name the file).
  std::string local;
  bool operator==(const ScannedFile&) const = default;
};

// Relative path ("a/b/c", each name as stored on the disk: see stored_name) → the file, ordered
// byte by byte.
using ScanMap = std::map<std::string, ScannedFile, std::less<>>;

// What one walk found.
struct Scan {
  ScanMap files;
  // Folders (or entries) that could not be read, as relative paths → the system's text. What
  // lies below them was not seen, so it is neither copied nor taken as deleted.
  std::map<std::string, std::string> unread;
  // Entries left out because an entry of the same folder already takes the name they would
  // get on the disk.
  std::vector<std::string> clashes;
};

// The name a file or folder gets on the disk: the name itself when it is valid UTF-8 and fits
// one name on the disk; otherwise the name with invalid bytes replaced, cut to fit, and a tag
// made from its bytes ("~" and eight hex digits, before the extension), so that two names that
// differ only in their invalid bytes keep apart, run after run.
std::string stored_name(std::string_view name);

// Walks the folder `root` without following symbolic links, holding a bounded number of open
// folders however deep the tree. Left out with everything below them: ignored names, "System
// Volume Information", "$RECYCLE.BIN", ".ostrel", and the sync folder `sync_folder` (whole
// components compared). Only regular files are listed; what cannot be read is noted.
Scan walk_source(const RootedDir& root, const std::optional<std::string>& sync_folder);
// The same from a path; a root that cannot be opened is noted as unread under "".
Scan walk_source(const std::filesystem::path& root,
                 const std::optional<std::string>& sync_folder);

// Known files still present on the computer (gone = 0).
std::int64_t live_files(const store::BackupFileMap& known);
// Known live files found again with another size or time. Files missing from the scan do not
// count.
std::int64_t changed_files(const store::BackupFileMap& known, const ScanMap& scan);
// The guard: at least 50 changed, and at least a third of the live files.
bool is_mass_change(std::int64_t changed, std::int64_t live);
// Scanned paths that are new, came back after being gone, or changed size or time; sorted.
std::vector<std::string> copy_list(const store::BackupFileMap& known, const ScanMap& scan);
// Known live paths the scan did not find, except those at or below a folder it could not read.
std::vector<std::string> gone_list(const store::BackupFileMap& known, const ScanMap& scan,
                                   const std::map<std::string, std::string>& unread = {});

// Runs one copy of `source` with `client`, then records its outcome on the source, emits
// "backup" and removes the scratch folder. A stop requested on `state` ends the copy before its
// next file without an outcome.
void run_source(BackupState& state, const api::ApiClient& client,
                const store::BackupSource& source);

}  // namespace ostrel::backup
