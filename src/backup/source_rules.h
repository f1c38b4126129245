// The rules about backup sources that need no I/O: names, schedules, when a source is due,
// and how paths nest. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "store/rows.h"

namespace ostrel::backup {

// The top folder of every computer's copies on the disk.
inline constexpr std::string_view kBackupRootName = "Резервные копии компьютеров";

// A name made safe to stand as one folder name on the disk: control characters, "/" and "\"
// become "-", white space is trimmed at both ends, dots at both ends removed, at most 200
// characters kept; "Папка" when nothing is left. `text` must be valid UTF-8.
std::string clean_name(std::string_view text);

// `name`, or "name (2)", "name (3)", ... : the first that no name in `taken` equals when both
// are lower-cased.
std::string unique_name(const std::string& name, std::span<const std::string> taken);

// 1, 4 or 24.
bool is_schedule(std::int64_t hours);

// The schedule a new source of `kind` gets.
std::int64_t default_every_hours(store::SourceKind kind);

// Retry delay after a run that did not end "ok".
inline constexpr std::int64_t kRetrySeconds = 900;

// Whether `source` should be copied now: asked for, never run, or its time has come
// ("warning" never comes by itself; failed or cut-off runs retry after 15 minutes; the others
// wait their schedule).
bool is_due(const store::BackupSource& source, bool requested, std::int64_t now);

// Whether `path` equals `base` or lies below it, whole components compared. Both absolute and
// without a trailing "/" (except the root "/").
bool is_inside(std::string_view path, std::string_view base);

}  // namespace ostrel::backup
