// Relative paths and the facts sync and backup read from files: size, time, content hash.
//
// A relative path joins the names below a root with "/", without a leading or
// trailing "/", and compares byte for byte. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/rooted_dir.h"

namespace ostrel {

// Everything before the last "/" (empty for a top-level path).
std::string_view parent_of(std::string_view relative);
// Everything after the last "/".
std::string_view name_of(std::string_view relative);

// A content hash and the facts of the very content that was read.
struct HashedFile {
  std::string sha256;  // 64 lowercase hexadecimal characters
  FileIdentity facts;
};

// SHA-256 of an open file's content, read from its start in chunks of up to 1 MiB. The file's size,
// time and inode are taken before and after the read: if they moved, the content read may be a mix
// of two versions and the hash fails with PathError::Kind::changed. `shown` names the file in
// texts.
PathResult<HashedFile> hash_open_file(int fd, std::string_view shown);

// The same for the regular file at `relative` below `root`, opened without following links and
// without blocking: anything but a regular file fails with Kind::changed.
PathResult<HashedFile> hash_file(const RootedDir& root, std::string_view relative);

// The hash of a file the caller names by its whole path; the system's error text on failure.
Result<std::string> hash_file(const std::filesystem::path& file);

}  // namespace ostrel
