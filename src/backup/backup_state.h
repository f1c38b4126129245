// The backup state: what the backup thread and the backup commands share, and the
// backup state record that the "backup" event carries.
//
// Safe for concurrent use from any thread; each part has its own lock, held for one
// short step.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/looping_thread.h"
#include "base/published_record.h"
#include "base/result.h"
#include "services/services.h"
#include "store/database.h"

namespace ostrel::backup {

// One source's cancellation, set when the source is removed: a copy of it under way stops before
// its next file, and records of its files are written only under this token's lock while it is
// not set, so none is written once the removal has begun. Safe from any thread.
class Cancellation {
 public:
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  // The removal failed: the source copies again.
  void lift() {
    std::lock_guard lock(mutex_);
    cancelled_ = false;
  }
  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  // `write()` unless cancelled, holding the lock that cancel() takes; absent when cancelled.
  template <class Write>
  std::optional<Result<void>> unless_cancelled(Write&& write) const {
    std::lock_guard lock(mutex_);
    if (cancelled_) return std::nullopt;
    return write();
  }

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;  // guarded by mutex_
};

class BackupState {
 public:
  // `services` supplies the event sink, the clock, state.db and the client.
  BackupState(std::shared_ptr<services::Services> services, std::string scratch_dir);
  BackupState(const BackupState&) = delete;
  BackupState& operator=(const BackupState&) = delete;

  services::Services& services() const { return *services_; }
  // Where backup snapshots are made; removed at every start.
  const std::string& scratch_dir() const { return scratch_dir_; }

  void set_wake_sender(std::optional<WakeChannel> sender) { wake_.set(std::move(sender)); }
  // Sends one wake signal to the backup thread when a sender is installed.
  void wake() const { wake_.wake(); }

  // Asks for a copy of these sources at the next wake.
  void request_run(const std::set<std::int64_t>& ids);
  // Takes every requested id out of the run-now set.
  std::set<std::int64_t> take_run_now();
  // Whether a copy of `id` was asked for.
  bool run_requested(std::int64_t id) const;
  // Takes `id` out of the run-now set, whether or not it was there.
  void forget_run_request(std::int64_t id);

  // Lets the next run of `id` past the mass-change guard once.
  void allow(std::int64_t id);
  // Takes `id` out of the allowed set; whether it was there.
  bool take_allowance(std::int64_t id);
  // Whether the next run of `id` may pass the guard.
  bool allowed(std::int64_t id) const;

  // The cancellation of source `id`, made on first use and kept: ids are never given twice, so
  // one that was cancelled stays so.
  std::shared_ptr<Cancellation> cancellation(std::int64_t id);

  // This computer's folder name on the disk: the stored `device` setting, or one made from
  // the host name and stored on first use (never changed afterwards).
  Result<std::string> device_name() const;

  // Asks the copy under way to stop before its next file (the program is ending); its source
  // keeps the state "running", so it is due again 15 minutes after its start.
  void request_stop() { stop_.store(true); }
  bool stop_requested() const { return stop_.load(); }

  // The network's pause (a metered connection, the battery): no copy starts while it holds, and
  // one under way stops before its next file and is asked for again. Lifting it wakes the thread.
  void set_held(bool held);
  bool held() const { return held_.load(); }

  // The progress text of the copy under way (empty when none); emits "backup".
  void set_detail(std::string text);

  // The backup state record: `device`, `sources` (ascending id), `detail`, and `error` with
  // the database's text when the sources could not be read.
  Json record() const;
  // Emits "backup" with the record.
  void publish() const;

 private:
  const std::shared_ptr<services::Services> services_;
  const std::string scratch_dir_;

  WakeSlot wake_;

  mutable std::mutex run_mutex_;
  std::set<std::int64_t> run_now_;  // guarded by run_mutex_

  mutable std::mutex allowed_mutex_;
  std::set<std::int64_t> allowed_;  // guarded by allowed_mutex_

  std::mutex cancellations_mutex_;
  // guarded by cancellations_mutex_
  std::map<std::int64_t, std::shared_ptr<Cancellation>> cancellations_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};

  // The rest of the record is read from state.db when it is published.
  PublishedRecord<std::string> detail_{{}, [this](const std::string&) { publish(); }};
};

// The stored `device` setting, or `host_name` (any bytes) made valid and cleaned, then stored.
Result<std::string> ensure_device_name(store::Database& db, std::string_view host_name);

// "сегодня в HH:MM" when `unix_seconds` falls on today's local date, else
// "DD.MM в HH:MM"; empty when the time cannot be shown as a date.
std::string format_last_ok(std::int64_t unix_seconds, std::int64_t now_unix_seconds);

}  // namespace ostrel::backup
