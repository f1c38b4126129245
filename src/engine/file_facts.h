// Relative paths and the facts the engine reads from files: size, time, content hash.
//
// A relative path joins the names below a root with "/", without a leading or
// trailing "/", and compares byte for byte. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ostrel::engine {

// root + each component of `relative` in turn.
std::filesystem::path join_relative(const std::filesystem::path& root, std::string_view relative);

// Everything before the last "/" (empty for a top-level path).
std::string_view parent_of(std::string_view relative);
// Everything after the last "/".
std::string_view name_of(std::string_view relative);

struct FileStat {
  int64_t size = 0;
  int64_t mtime = 0;  // nanoseconds since the Unix epoch
  bool operator==(const FileStat&) const = default;
};

// Size and modification time of root + relative, following symbolic links; the
// system's error text on failure.
Result<FileStat> stat_file(const std::filesystem::path& root, std::string_view relative);

// SHA-256 of the file's content as 64 lowercase hexadecimal characters, read in
// 1 MiB chunks; the system's error text on failure.
Result<std::string> hash_file(const std::filesystem::path& file);

}  // namespace ostrel::engine
