/*
 * Carries the per-pass state: user-visible paths, notes for the status detail, the pass report,
 * activity records buffered and written to state.db, throttled progress text and the write scope
 * check. Everything recorded goes through shown_path, so notes, reports and activity hold paths as
 * the user sees them. Activity accumulates in memory until kActivityKept records, when it is
 * written and the "activity" event emitted.
 */
#include "engine/pass_context.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/file_facts.h"
#include "base/json.h"
#include "base/name_rules.h"
#include "store/settings_keys.h"

namespace ostrel::engine {

// Personal paths take no prefix; company paths take kCompanyRoot followed by a slash.
std::string shown_prefix(Scope scope) {
  return scope == Scope::personal ? std::string() : fmt::format("{}/", kCompanyRoot);
}

PassContext::PassContext(Shared& shared, store::Database& database, api::ApiClient client,
                         RootedDir root, Scope scope, std::unordered_set<std::int64_t> readonly_ids,
                         ProgressTimings timings)
    : shared_(shared),
      database_(database),
      client_(std::move(client)),
      root_(std::move(root)),
      scope_(scope),
      readonly_ids_(std::move(readonly_ids)),
      timings_(timings),
      // A setting that cannot be read is the default, as one never chosen.
      transfers_(static_cast<std::size_t>(
          shared.services()->state_db().settings().read_transfers().value_or(
              store::kDefaultTransfers))),
      progress_(shared.services()->clock(), timings.text_interval) {}

std::filesystem::path PassContext::local_path(std::string_view relative) const {
  return root_.full_path(relative);
}

void PassContext::note(std::string text) {
  // Duplicates are found by a linear search, so a message repeated for many paths shows once in
  // the detail.
  if (text.empty() || std::find(notes_.begin(), notes_.end(), text) != notes_.end()) return;
  notes_.push_back(std::move(text));
}

void PassContext::note(std::string text, std::string_view relative,
                       store::ActivityDirection direction) {
  // An empty text records nothing; a non-empty one may be dropped as a duplicate, yet its path and
  // a failed activity are still recorded on every call.
  if (text.empty()) return;
  note(std::move(text));
  noted_paths_.push_back(shown_path(relative));
  record_activity(relative, store::ActivityKind::failed, direction);
}

void PassContext::record_conflict_copy(std::string_view relative) {
  report_.conflict_copies.push_back(shown_path(relative));
  record_activity(relative, store::ActivityKind::conflict_copy, store::ActivityDirection::local);
}

void PassContext::record_activity(std::string_view relative, store::ActivityKind kind,
                                  store::ActivityDirection direction) {
  activity_.push_back(store::ActivityRecord{.path = shown_path(relative),
                                            .kind = kind,
                                            .direction = direction,
                                            .time = shared_.services()->clock().unix_seconds()});
  // Only the newest of a larger batch would be kept anyway.
  if (activity_.size() >= store::kActivityKept) flush_activity();
}

void PassContext::flush_activity() {
  if (activity_.empty()) return;
  // The buffer is cleared whether or not the write succeeded; the event goes out only after a
  // successful write.
  const auto written = shared_.services()->state_db().activity().add(activity_);
  activity_.clear();
  if (written) shared_.services()->events().emit("activity", Json(nullptr));
}

void PassContext::record_trashed(bool folder) {
  ++(folder ? report_.trashed_folders : report_.trashed_files);
}

void PassContext::record_new_folder(std::string_view relative, std::int64_t size) {
  report_.new_folders.push_back({shown_path(relative), size});
}

std::string PassContext::shown_path(std::string_view relative) const {
  return root_.shown(relative);
}

void PassContext::set_progress(const std::string& text) {
  // When the throttle is not due, the text is dropped, not queued.
  if (!progress_.due()) return;
  shared_.update_status([&](StatusRecord& status) { status.detail = text; });
}

bool PassContext::can_write(std::string_view path) const {
  switch (scope_) {
    case Scope::personal:
      return true;
    case Scope::company_readonly:
      return false;
    case Scope::company_editable:
      break;
  }
  // A path with no slash lies directly in the company root, where nothing may be written; for
  // example "a.txt" is refused.
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  const auto folder = folder_ids_.find(std::string(path.substr(0, slash)));
  // A top-level folder not in folder_ids_ is allowed; "Docs/a.txt" is refused only when the id
  // mapped for "Docs" is among readonly_ids_.
  if (folder == folder_ids_.end()) return true;
  return !readonly_ids_.contains(folder->second);
}

}  // namespace ostrel::engine
