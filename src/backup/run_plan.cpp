/*
 * Decides what one run does by comparing the known file records with a fresh scan. It counts live
 * files whose size or mtime changed, and it stops the run when that count is large, unless an
 * allowance was given. Otherwise it lists the files to copy and the files to mark gone, keeping
 * files under unread folders out of the gone list. It also builds the outcomes that the run
 * records: the guard warning, or ok or error with the skipped and unread details.
 */
#include "backup/run_plan.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "backup/source_rules.h"

namespace ostrel::backup {
namespace {

// Below this many changed files the guard never stops a run, however small the source is.
constexpr std::int64_t kGuardMinimum = 50;

}  // namespace

std::int64_t live_files(const store::BackupFileMap& known) {
  return std::count_if(known.begin(), known.end(),
                       [](const auto& item) { return !item.second.gone; });
}

// New files and vanished ones are not counted, only live records that also appear in the scan with
// a different size or mtime.
std::int64_t changed_files(const store::BackupFileMap& known, const ScanMap& scan) {
  std::int64_t changed = 0;
  for (const auto& [path, file] : known) {
    if (file.gone) continue;
    auto found = scan.find(path);
    if (found == scan.end()) continue;
    if (found->second.size != file.size || found->second.mtime != file.mtime) ++changed;
  }
  return changed;
}

// 60 changed of 150 live gives 180 ≥ 150, so the guard fires; 60 of 200 gives 180 < 200, and 40 of
// 100 is under the minimum, so neither does.
bool is_mass_change(std::int64_t changed, std::int64_t live) {
  return changed >= kGuardMinimum && 3 * changed >= live;
}

// A file is copied when it is new, was marked gone before, or differs in size or mtime.
std::vector<std::string> copy_list(const store::BackupFileMap& known, const ScanMap& scan) {
  std::vector<std::string> out;
  for (const auto& [path, file] : scan) {
    auto found = known.find(path);
    if (found == known.end() || found->second.gone || found->second.size != file.size ||
        found->second.mtime != file.mtime) {
      out.push_back(path);
    }
  }
  // The scan map is ordered byte by byte already; the list keeps that order.
  return out;
}

std::vector<std::string> gone_list(const store::BackupFileMap& known, const ScanMap& scan,
                                   const std::map<std::string, std::string>& unread) {
  const auto not_seen = [&](const std::string& path) {
    // With the empty path unread, no file is marked gone.
    if (unread.contains("")) return true;
    return std::any_of(unread.begin(), unread.end(),
                       [&](const auto& folder) {
                         // The folder must be followed by '/', so unread "a/b" hides "a/b/c" but
                         // not "a/bc".
                         return path.size() > folder.first.size() &&
                                path.starts_with(folder.first) && path[folder.first.size()] == '/';
                       }) ||
           unread.contains(path);
  };
  std::vector<std::string> out;
  for (const auto& [path, file] : known) {
    if (!file.gone && !scan.contains(path) && !not_seen(path)) out.push_back(path);
  }
  return out;
}

RunPlan plan_run(const store::BackupFileMap& known, const Scan& found, bool allowance) {
  RunPlan plan;
  plan.changed = changed_files(known, found.files);
  if (is_mass_change(plan.changed, live_files(known))) {
    plan.guard = allowance ? Guard::Allowed : Guard::Stopped;
    // Without an allowance the plan returns with no copies and no gone files, so the run changes
    // nothing on the disk.
    if (!allowance) return plan;
  }
  plan.copies = copy_list(known, found.files);
  plan.gone = gone_list(known, found.files, found.unread);
  return plan;
}

// No time is given, so the warning records no successful copy.
Outcome guard_outcome(std::int64_t changed) {
  return {std::nullopt, store::SourceState::warning,
          fmt::format("Изменено сразу {} файлов. Копия этой папки приостановлена: если это не "
                      "вы, проверьте компьютер на вирусы. Прежние версии на диске целы.",
                      changed)};
}

// Every skip is counted, but only the latest reason is kept for the message.
void Skipped::note(const std::string& path, const std::string& why) {
  ++count;
  last = fmt::format("{}: {}", path, why);
}

Skipped clashes_skipped(const std::vector<std::string>& clashes) {
  Skipped skipped;
  for (const std::string& path : clashes) {
    skipped.note(path, "это имя на диске уже занято другим файлом");
  }
  return skipped;
}

Outcome finished_outcome(std::int64_t now, const Skipped& skipped,
                         const std::map<std::string, std::string>& unread,
                         const std::string& source_name) {
  // Only a run with no skips and no unread folders is ok with an empty message; any other still
  // records `now` but is marked error.
  if (skipped.count == 0 && unread.empty()) return {now, store::SourceState::ok, {}};
  std::vector<std::string> parts;
  if (skipped.count > 0) {
    parts.push_back(fmt::format("Не скопировано файлов: {}. {}", skipped.count, skipped.last));
  }
  if (!unread.empty()) {
    // Only the first unread folder in map order is named; the empty folder is shown under the
    // source's name.
    const auto& [folder, text] = *unread.begin();
    parts.push_back(fmt::format("Не прочитано папок: {}. {}: {}", unread.size(),
                                folder.empty() ? source_name : folder, text));
  }
  return {now, store::SourceState::error, fmt::format("{}", fmt::join(parts, ". "))};
}

}  // namespace ostrel::backup
