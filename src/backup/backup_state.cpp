/*
 * Implements the state shared by the backup thread and the backup commands: the run-now set, the
 * one-time allowance set and the per-source cancellations each sit behind their own mutex, held
 * for a single set operation. It also finds or creates this computer's folder name, and it builds
 * the record that the "backup" event carries from state.db on every publish.
 */
#include "backup/backup_state.h"

#include <time.h>

#include <map>
#include <utility>

#include <fmt/format.h>

#include "backup/source_rules.h"
#include "base/utf8.h"
#include "platform/host.h"
#include "store/settings_keys.h"

namespace ostrel::backup {

BackupState::BackupState(std::shared_ptr<services::Services> services, std::string scratch_dir)
    : services_(std::move(services)), scratch_dir_(std::move(scratch_dir)) {}

void BackupState::set_held(bool held) {
  // exchange returns the old value, so only a change from held to free wakes the thread:
  // true→false wakes it, while false→false and true→true do not.
  if (held_.exchange(held) && !held) wake();
}

void BackupState::request_run(const std::set<std::int64_t>& ids) {
  {
    std::lock_guard lock(run_mutex_);
    run_now_.insert(ids.begin(), ids.end());
  }
  wake();
}

std::set<std::int64_t> BackupState::take_run_now() {
  std::lock_guard lock(run_mutex_);
  // Swapping in an empty set hands over every pending id at once, and ids requested afterwards go
  // into the fresh set for the next take.
  return std::exchange(run_now_, {});
}

bool BackupState::run_requested(std::int64_t id) const {
  std::lock_guard lock(run_mutex_);
  return run_now_.count(id) != 0;
}

void BackupState::forget_run_request(std::int64_t id) {
  std::lock_guard lock(run_mutex_);
  run_now_.erase(id);
}

void BackupState::allow(std::int64_t id) {
  std::lock_guard lock(allowed_mutex_);
  allowed_.insert(id);
}

bool BackupState::take_allowance(std::int64_t id) {
  std::lock_guard lock(allowed_mutex_);
  // erase returns how many it removed, so an allowance is used up by the first take and a second
  // take returns false.
  return allowed_.erase(id) != 0;
}

bool BackupState::allowed(std::int64_t id) const {
  std::lock_guard lock(allowed_mutex_);
  return allowed_.contains(id);
}

std::shared_ptr<Cancellation> BackupState::cancellation(std::int64_t id) {
  std::lock_guard lock(cancellations_mutex_);
  // operator[] inserts an empty pointer for a new id; it is filled once, and every later caller
  // shares that same token.
  auto& token = cancellations_[id];
  if (!token) token = std::make_shared<Cancellation>();
  return token;
}

Result<std::string> ensure_device_name(store::Database& db, std::string_view host_name) {
  // A stored value is returned as it is, with no cleaning. A failed read is returned as the error
  // and nothing new is stored.
  if (auto stored = TRY(db.settings().get(store::kDeviceKey))) return *stored;
  std::string name = clean_name(to_valid_utf8(host_name));
  // If storing fails, the error is returned instead of the name, so the next call tries again to
  // make and store one.
  TRY(db.settings().set(store::kDeviceKey, name));
  return name;
}

Result<std::string> BackupState::device_name() const {
  return ensure_device_name(services_->state_db(), platform::host_name());
}

void BackupState::set_detail(std::string text) {
  detail_.update([&](std::string& detail) { detail = std::move(text); });
}

std::string format_last_ok(std::int64_t unix_seconds, std::int64_t now_unix_seconds) {
  const time_t when = static_cast<time_t>(unix_seconds);
  const time_t now = static_cast<time_t>(now_unix_seconds);
  struct tm local {};
  struct tm today {};
  // Either time that localtime_r cannot convert gives the empty text.
  if (localtime_r(&when, &local) == nullptr || localtime_r(&now, &today) == nullptr) return {};
  // Same local calendar day, by year and day of year: a time at 23:59 yesterday falls through to
  // the dated form.
  if (local.tm_year == today.tm_year && local.tm_yday == today.tm_yday) {
    return fmt::format("сегодня в {:02}:{:02}", local.tm_hour, local.tm_min);
  }
  // tm_mon counts from 0, so 9:07 on 5 March shows as "05.03 в 09:07".
  return fmt::format("{:02}.{:02} в {:02}:{:02}", local.tm_mday, local.tm_mon + 1, local.tm_hour,
                     local.tm_min);
}

Json BackupState::record() const {
  store::StateDatabase& db = services_->state_db();
  const std::int64_t now = services_->clock().unix_seconds();
  Json sources = Json::array();
  auto listed = db.backup().list_sources();
  // Totals come as one map for all sources; a source missing from it shows zero files, bytes and
  // gone.
  const std::map<std::int64_t, store::FileTotals> all_totals = db.backup().all_totals();
  for (const auto& source : listed.value_or(std::vector<store::BackupSource>{})) {
    const auto found = all_totals.find(source.id);
    const store::FileTotals totals =
        found != all_totals.end() ? found->second : store::FileTotals{};
    Json item;
    item["id"] = source.id;
    item["path"] = source.path;
    item["name"] = source.name;
    item["kind"] = std::string(store::to_text(source.kind));
    item["every_hours"] = source.every_hours;
    item["remote_id"] = source.remote_id ? Json(*source.remote_id) : Json(nullptr);
    item["last_ok"] = source.last_ok ? Json(format_last_ok(*source.last_ok, now)) : Json(nullptr);
    item["files"] = totals.files;
    item["bytes"] = totals.bytes;
    item["gone"] = totals.gone;
    item["state"] = std::string(store::to_text(source.state));
    item["message"] = source.message;
    sources.push_back(std::move(item));
  }
  Json out;
  // The record is informational: a name that cannot be read or stored shows as empty.
  out["device"] = device_name().value_or("");
  out["sources"] = std::move(sources);
  out["detail"] = detail_.get();
  // A list that cannot be read is not an empty one: the window must not offer to add the
  // sources again.
  if (!listed) out["error"] = listed.error().text;
  return out;
}

// Also called by detail_ on every set_detail, so each progress change re-reads state.db.
void BackupState::publish() const { services_->events().emit("backup", record()); }

}  // namespace ostrel::backup
