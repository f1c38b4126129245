#include "engine/sync_loop.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "engine/feeds.h"
#include "engine/pass_context.h"
#include "engine/pending.h"
#include "engine/sync_pass.h"
#include "store/settings_keys.h"

namespace ostrel::engine {
namespace {

namespace fs = std::filesystem;

SyncResult<void> company_part(Shared& shared, const api::ApiClient& client,
                              const std::string& folder, const ProgressTimings& timings) {
  store::Database& company_db = shared.company_db();
  const auto company = TRY(fetch_company_feed(company_db, client));
  if (!company) {
    if (company_db.read_cursor() != 0) TRY(company_db.reset_sync());
    shared.update_status([](StatusRecord& status) { status.set_company(std::nullopt); });
    return {};
  }
  const fs::path root = fs::path(folder) / kCompanyRoot;
  std::error_code error;
  fs::create_directories(root, error);
  if (error) return tl::unexpected(SyncError::message(error.message()));
  shared.update_status([&](StatusRecord& status) { status.set_company(company->name); });
  const Scope scope = company->editable ? Scope::company_editable : Scope::company_readonly;
  {
    PassContext pass(shared, company_db, client, root, scope, company->readonly_ids, timings);
    TRY(run_pass(pass));
  }
  TRY(fetch_company_feed(company_db, client));
  return {};
}

SyncResult<void> cycle_steps(Shared& shared, const ProgressTimings& timings) {
  auto client = shared.current_client().clone();
  if (!client) return {};
  const auto folder = shared.state_db().get_setting(store::kFolderKey);
  if (!folder) return {};
  std::error_code error;
  if (!fs::is_directory(*folder, error)) {
    return tl::unexpected(SyncError::message(fmt::format("Папка {} недоступна", *folder)));
  }
  shared.update_status([](StatusRecord& status) { status.set_syncing(); });

  store::Database& state_db = shared.state_db();
  TRY(fetch_personal_feed(state_db, *client));
  {
    PassContext pass(shared, state_db, *client, *folder, Scope::personal, {}, timings);
    TRY(run_pass(pass));
  }
  TRY(fetch_personal_feed(state_db, *client));
  return company_part(shared, *client, *folder, timings);
}

}  // namespace

std::string local_hh_mm(const platform::Clock& clock) {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock.wall_now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[8] = {};
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

void apply_outcome(StatusRecord& status, const SyncResult<void>& outcome,
                   std::vector<PendingItem> pending, const std::string& now_hh_mm) {
  if (outcome) {
    status.state = kStateIdle;
    status.message = pending.empty() ? kMessageAllSynced : kMessageDeletedLocally;
    status.detail.clear();
    status.last_sync = now_hh_mm;
    status.pending = std::move(pending);
    return;
  }
  const SyncError& error = outcome.error();
  switch (error.kind()) {
    case SyncError::Kind::Unauthorized:
      status.state = kStateLogin;
      status.message = kMessageDeviceRemoved;
      status.detail.clear();
      return;  // the pending list stays as it was
    case SyncError::Kind::Network:
      status.state = kStateOffline;
      status.message = kMessageOffline;
      status.detail = error.text();
      break;
    case SyncError::Kind::Paused:
      if (status.state != kStateWarning) {
        status.state = kStatePaused;
        status.message = kMessagePaused;
        status.detail.clear();
      }
      break;
    case SyncError::Kind::Message:
      status.state = kStateError;
      status.message = kMessageSyncError;
      status.detail = error.text();
      break;
    default:
      status.state = kStateError;
      status.message = kMessageSyncError;
      status.detail = error.display_text();
      break;
  }
  status.pending = std::move(pending);
}

void run_cycle(Shared& shared, bool folder_set, const ProgressTimings& timings) {
  if (!folder_set || !shared.current_client().signed_in()) return;
  const SyncResult<void> outcome = cycle_steps(shared, timings);
  if (!outcome && outcome.error().kind() == SyncError::Kind::Unauthorized) {
    shared.current_client().clear();
    (void)shared.deps().passwords.remove();
  } else if (!shared.current_client().signed_in()) {
    // Signed out while the cycle ran: sign-out has set the status, and an "idle"
    // here would show a signed-in screen to nobody.
    return;
  }
  std::vector<PendingItem> pending = compute_pending_list(shared);
  const std::string now = local_hh_mm(shared.deps().clock);
  shared.update_status([&](StatusRecord& status) {
    // Signed out since the look above: sign-out's status stands.
    if (status.state == kStateLogin) return;
    apply_outcome(status, outcome, std::move(pending), now);
  });
}

SyncLoop::SyncLoop(Shared& shared, WakeChannel receiver, WakeChannel watcher_sender,
                   LoopTimings timings)
    : shared_(shared),
      receiver_(std::move(receiver)),
      watcher_sender_(std::move(watcher_sender)),
      timings_(timings) {}

void SyncLoop::keep_watcher(const std::optional<std::string>& folder) {
  if (!folder) {
    watcher_.reset();
    return;
  }
  if (watcher_ && watcher_->path() == *folder && watcher_->active()) return;
  watcher_.reset();
  watcher_ = FolderWatcher::start(*folder, watcher_sender_);
}

void SyncLoop::run() {
  for (;;) {
    const auto folder = shared_.state_db().get_setting(store::kFolderKey);
    keep_watcher(folder);
    if (!shared_.paused.load()) run_cycle(shared_, folder.has_value(), timings_.progress);
    if (receiver_.wait_for(timings_.wake_timeout) == WakeChannel::Wait::Closed) break;
    std::this_thread::sleep_for(timings_.settle_delay);
    receiver_.drain();
    // Closed during the delay: stop now rather than after one more cycle.
    if (receiver_.wait_for(std::chrono::milliseconds(0)) == WakeChannel::Wait::Closed) break;
  }
  watcher_.reset();
}

EngineThread::EngineThread(std::shared_ptr<Shared> shared, WakeChannel wake, LoopTimings timings)
    : shared_(std::move(shared)), wake_(std::move(wake)) {
  thread_ = std::thread([shared = shared_, wake = wake_, timings]() noexcept {
    SyncLoop(*shared, wake, wake, timings).run();
  });
}

EngineThread::~EngineThread() {
  wake_.close();
  if (thread_.joinable()) thread_.join();
}

}  // namespace ostrel::engine
