// What one copy of a backup source will do, decided before anything is done: from what the last
// runs recorded, what the walk found and whether the user let a mass change through, the files
// to copy in order, the files gone and the mass-change guard's verdict; and, once it is carried
// out, the outcome the source shows.
//
// Pure: no I/O, no database, no clock. Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backup/source_walk.h"
#include "store/rows.h"

namespace ostrel::backup {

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

// The mass-change guard's verdict on one run.
enum class Guard {
  Clear,    // not a mass change
  Allowed,  // a mass change the user let through: the allowance is spent
  Stopped,  // a mass change: nothing is copied nor marked
};

struct RunPlan {
  Guard guard = Guard::Clear;
  std::int64_t changed = 0;  // known live files found with another size or time
  // Empty when stopped.
  std::vector<std::string> copies{};  // byte order
  std::vector<std::string> gone{};
  bool operator==(const RunPlan&) const = default;
};

// The plan of one run. `allowance`: the user let the next mass change of this source through.
RunPlan plan_run(const store::BackupFileMap& known, const Scan& found, bool allowance);

// How a run ended, as its source shows it.
struct Outcome {
  std::optional<std::int64_t> end_time;  // set when the run counts as finished
  store::SourceState state;
  std::string message;
  bool operator==(const Outcome&) const = default;
};

// The warning of a run the guard stopped.
Outcome guard_outcome(std::int64_t changed);

// Files a finished run could not copy: how many, and why the last one was not.
struct Skipped {
  std::int64_t count = 0;
  std::string last;  // "path: why"

  void note(const std::string& path, const std::string& why);
  bool operator==(const Skipped&) const = default;
};

// The files the walk left out because their name on the disk was taken, as skipped files.
Skipped clashes_skipped(const std::vector<std::string>& clashes);

// A run that went through every file at `now`: "ok", or "error" naming what was not copied and
// the folders that could not be read (the source itself is `source_name`).
Outcome finished_outcome(std::int64_t now, const Skipped& skipped,
                         const std::map<std::string, std::string>& unread,
                         const std::string& source_name);

}  // namespace ostrel::backup
