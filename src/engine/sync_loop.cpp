#include "engine/sync_loop.h"

#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "engine/feeds.h"
#include "engine/pass_context.h"
#include "engine/pending.h"
#include "engine/sync_pass.h"
#include "store/settings_keys.h"

namespace ostrel::engine {
namespace {

SyncResult<RootedDir> open_sync_folder(const std::string& folder) {
  auto opened = RootedDir::open(folder);
  if (!opened)
    return tl::unexpected(SyncError::message(fmt::format("Папка {} недоступна", folder)));
  return std::move(*opened);
}

// Runs the pass and keeps what it left alone for the status detail.
SyncResult<void> run_pass_noting(PassContext& pass, std::vector<std::string>& notes) {
  auto done = run_pass(pass);
  notes.insert(notes.end(), pass.notes().begin(), pass.notes().end());
  return done;
}

SyncResult<void> company_part(Shared& shared, const api::ApiClient& client,
                              const RootedDir& sync_folder, const StopAsked& stop_asked,
                              const ProgressTimings& timings, std::vector<std::string>& notes) {
  store::Database& company_db = shared.services()->company_db();
  const auto company = TRY(fetch_company_feed(company_db, client, stop_asked));
  if (!company) {
    if (TRY(company_db.settings().read_cursor()) != 0) TRY(company_db.reset_sync());
    shared.update_status([](StatusRecord& status) { status.set_company(std::nullopt); });
    return {};
  }
  // Reached from the sync folder without following a link: a link here would take the
  // company's files somewhere else.
  UniqueFd root_fd = TRY(sync_folder.open_folder(kCompanyRoot, true));
  const Scope scope = company->editable ? Scope::company_editable : Scope::company_readonly;
  RootedDir root(sync_folder.full_path(kCompanyRoot), std::move(root_fd), shown_prefix(scope));
  shared.update_status([&](StatusRecord& status) { status.set_company(company->name); });
  {
    PassContext pass(shared, company_db, client, std::move(root), scope, company->readonly_ids,
                     timings);
    TRY(run_pass_noting(pass, notes));
  }
  TRY(fetch_company_feed(company_db, client, stop_asked));
  return {};
}

SyncResult<void> cycle_steps(Shared& shared, const ProgressTimings& timings,
                             std::vector<std::string>& notes) {
  store::Database& state_db = shared.services()->state_db();
  auto client = shared.services()->current_client().clone();
  if (!client) return {};
  const auto folder = TRY(state_db.settings().get(store::kFolderKey));
  if (!folder) return {};
  const RootedDir sync_folder = TRY(open_sync_folder(*folder));
  shared.update_status([](StatusRecord& status) { status.set_syncing(); });

  const StopAsked stop_asked = [&shared] { return shared.stop_asked(); };
  TRY(fetch_personal_feed(state_db, *client, stop_asked));
  {
    PassContext pass(shared, state_db, *client, TRY(open_sync_folder(*folder)), Scope::personal, {},
                     timings);
    TRY(run_pass_noting(pass, notes));
  }
  TRY(fetch_personal_feed(state_db, *client, stop_asked));
  return company_part(shared, *client, sync_folder, stop_asked, timings, notes);
}

// What passes left alone, for the detail of an otherwise good cycle.
std::string notes_text(const std::vector<std::string>& notes) {
  constexpr std::size_t kShown = 3;
  std::string text;
  for (std::size_t i = 0; i < notes.size() && i < kShown; ++i) {
    if (!text.empty()) text += "; ";
    text += notes[i];
  }
  if (notes.size() > kShown) text += fmt::format("; и ещё {}", notes.size() - kShown);
  return text;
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
                   std::vector<PendingItem> pending, const std::string& now_hh_mm,
                   const std::vector<std::string>& notes, const char* paused_message) {
  if (outcome) {
    status.state = kStateIdle;
    status.message = pending.empty() ? kMessageAllSynced : kMessageDeletedLocally;
    status.detail = notes_text(notes);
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
        status.message = paused_message;
        status.detail.clear();
      }
      break;
    case SyncError::Kind::Message:
    case SyncError::Kind::Skipped:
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
  services::Services& services = *shared.services();
  if (!folder_set || !services.current_client().signed_in()) return;
  // A change of the sync folder waits for this cycle to end, so nothing of it lands in the new
  // folder's state.
  const auto cycle = shared.cycle_lock();
  std::vector<std::string> notes;
  const SyncResult<void> outcome = cycle_steps(shared, timings, notes);
  if (!outcome && outcome.error().kind() == SyncError::Kind::Unauthorized) {
    services.current_client().clear();
    (void)services.deps().passwords.remove();
  } else if (!services.current_client().signed_in()) {
    // Signed out while the cycle ran: sign-out has set the status, and an "idle"
    // here would show a signed-in screen to nobody.
    return;
  }
  std::vector<PendingItem> pending = compute_pending_list(shared);
  std::vector<LeftOutFile> left_here = shared.left_here();
  std::vector<WaitingFolderItem> waiting = shared.waiting_folders();
  const std::string now = local_hh_mm(services.clock());
  const NetworkHold hold = shared.network_hold.load();
  const char* held = shared.paused.load() ? nullptr : hold_message(hold);
  shared.update_status([&](StatusRecord& status) {
    // Signed out since the look above: sign-out's status stands.
    if (status.state == kStateLogin) return;
    status.left_out = std::move(left_here);
    status.waiting_folders = std::move(waiting);
    apply_outcome(status, outcome, std::move(pending), now, notes,
                  held != nullptr ? held : kMessagePaused);
    // The one cycle asked for through the network's pause ends in that pause, in the same record:
    // the window never sees it idle in between. A failure stays in view until the next look.
    if (held != nullptr && shared.once_running.load() && status.state == kStateIdle) {
      status.show_pause(false, hold);
    }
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

void SyncLoop::cycle_unless_paused(bool folder_set) {
  // Taken at every look, so that a request made before a hold never carries into a later one.
  const bool once = shared_.once_asked.exchange(false);
  if (shared_.paused.load()) return;
  const NetworkHold hold = shared_.network_hold.load();
  if (hold == NetworkHold::none) {
    run_cycle(shared_, folder_set, timings_.progress);
    return;
  }
  if (once) {
    shared_.once_running.store(true);
    run_cycle(shared_, folder_set, timings_.progress);
    shared_.once_running.store(false);
    return;
  }
  // Shown here too, so that the guard's warning the user answered or a once cycle's failure
  // gives way to the pause.
  const StatusRecord status = shared_.status();
  if (status.state != kStateLogin && status.state != kStateSetup &&
      (status.state != kStatePaused || status.message != hold_message(hold))) {
    shared_.show_pause();
  }
}

void SyncLoop::run() {
  for (;;) {
    const auto folder = shared_.services()->state_db().settings().get(store::kFolderKey);
    // A setting that cannot be read leaves the watcher as it is; the cycle reports the failure.
    if (folder) keep_watcher(*folder);
    const bool folder_set = !folder || folder->has_value();
    cycle_unless_paused(folder_set);
    if (receiver_.wait_for(timings_.wake_timeout) == WakeChannel::Wait::Closed) break;
    std::this_thread::sleep_for(timings_.settle_delay);
    receiver_.drain();
    // Closed during the delay: stop now rather than after one more cycle.
    if (receiver_.wait_for(std::chrono::milliseconds(0)) == WakeChannel::Wait::Closed) break;
  }
  watcher_.reset();
}

EngineThread::EngineThread(std::shared_ptr<Shared> shared, WakeChannel wake, LoopTimings timings)
    : LoopingThread(std::move(wake),
                    [shared = std::move(shared), timings](const WakeChannel& wake) {
                      SyncLoop(*shared, wake, wake, timings).run();
                    }) {}

}  // namespace ostrel::engine
