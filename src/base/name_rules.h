// The names sync, backup and the Safe give special meaning to, and which names may become
// local paths. Both sides of a sync pass apply the same rules: the local scan to what it
// finds, the remote path map to what the server holds, so a name left out on one side is left
// out on the other.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

// The engine's working folder directly in every root, and its temporary area.
inline constexpr std::string_view kWorkFolderName = ".ostrel";
inline constexpr std::string_view kTempFolderName = "tmp";
// ".ostrel/tmp" relative to a root.
inline constexpr std::string_view kTempArea = ".ostrel/tmp";

// Where the company tree lives inside the sync folder.
inline constexpr std::string_view kCompanyRoot = "Файлы компании";

// Top-level names the personal pass leaves to others: the computers' backup area and
// the place where the company tree appears inside the sync folder.
inline constexpr std::array<std::string_view, 2> kPersonalRootExclusions = {
    "Резервные копии компьютеров", kCompanyRoot};

// The temporary file a Safe download decrypts into beside its target: ".{name}.ostrel-part".
// Its bytes are plaintext and incomplete, so the ignore rule keeps it out of sync and backup.
inline constexpr std::string_view kPartFileSuffix = ".ostrel-part";
inline std::string part_file_name(std::string_view name) {
  return "." + std::string(name) + std::string(kPartFileSuffix);
}

// The longest name (in bytes) Linux file systems hold.
inline constexpr std::size_t kMaxNameBytes = 255;

// The ignore rule for one name, compared as bytes: office lock and temporary files, the
// desktop's thumbnail and folder-settings files, and Safe downloads under way.
bool is_ignored(std::string_view name);

// True when `name` can stand as one path component below a root: not empty, not "." or "..",
// without "/" or a NUL byte.
bool is_safe_name(std::string_view name);

}  // namespace ostrel
