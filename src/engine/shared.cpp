/*
 * Holds the engine state that the engine thread and the commands share. Each status publication
 * runs a callback that first brings the path states in line with the newest record and then emits
 * a "status" event. Cycles are serialized by cycle_mutex_; with_cycles_stopped raises
 * stop_requested before it waits for that mutex. The left-out lists and the pass listener each sit
 * behind their own mutex and are copied out under it.
 */
#include "engine/shared.h"

namespace ostrel::engine {
namespace {

// The folder whose states the file manager may show: none while no account is signed in.
std::optional<std::string> shown_root(const StatusRecord& status) {
  // No root is shown while signing in or setting up. Any other state shows the record's folder,
  // which may itself be absent.
  if (status.state == kStateLogin || status.state == kStateSetup) return std::nullopt;
  return status.folder;
}

}  // namespace

Shared::Shared(std::shared_ptr<services::Services> services, StatusRecord initial_status)
    : services_(std::move(services)),
      status_(std::move(initial_status), [this](const StatusRecord& copy) {
        // This reads the record again through status_.get() rather than using `copy`, so whichever
        // publication runs last sets the path states.
        follow_status();
        services_->events().emit("status", copy.to_json());
      }) {
  // Runs once here so the path states match the initial record before any update. path_states_ is
  // declared before status_, so it already exists when the callback can fire.
  follow_status();
}

void Shared::follow_status() {
  std::lock_guard lock(follow_mutex_);
  const StatusRecord status = status_.get();
  std::optional<std::string> root = shown_root(status);
  // Root and pause are passed on every call, even when the pending list is unchanged, so a pause
  // or network hold that starts or ends reaches the file manager.
  path_states_.set_root(root, paused.load() || held());
  std::vector<std::string> pending;
  pending.reserve(status.pending.size());
  for (const PendingItem& item : status.pending) pending.push_back(item.path);
  // Another root dropped every mark: the list goes in again even when it is the same.
  if (root == followed_root_ && pending == followed_pending_) return;
  path_states_.replace_marks(std::nullopt, Mark::pending, pending);
  followed_root_ = std::move(root);
  followed_pending_ = std::move(pending);
}

void Shared::with_cycles_stopped(const std::function<void()>& work) {
  // Raised before waiting for the lock so that a running cycle sees stop_asked() and gives up
  // cycle_mutex_ at its next check. It is a counter, so two callers that overlap do not clear each
  // other's request.
  ++stop_requested;
  {
    std::lock_guard cycle(cycle_mutex_);
    work();
    // Both memories are cleared after `work` while the lock is still held, so the next cycle
    // starts without anything a pass kept from before the change.
    personal_memory_.forget();
    company_memory_.forget();
  }
  --stop_requested;
}

void Shared::set_pass_listener(std::function<void(const PassReport&)> listener) {
  std::lock_guard lock(pass_listener_mutex_);
  pass_listener_ = std::move(listener);
}

void Shared::report_pass(const PassReport& report) const {
  if (report.empty()) return;
  std::function<void(const PassReport&)> listener;
  {
    std::lock_guard lock(pass_listener_mutex_);
    // The listener is copied under the lock and called outside it. A listener may therefore call
    // set_pass_listener without deadlock, and replacing the listener does not destroy one that is
    // running.
    listener = pass_listener_;
  }
  if (listener) listener(report);
}

TreeMemory* Shared::tree_memory(const store::Database& database) {
  // The database is matched by object address only.
  if (&database == &services_->state_db()) return &personal_memory_;
  if (&database == &services_->company_db()) return &company_memory_;
  return nullptr;
}

void Shared::keep_left_here(Tree tree, std::vector<LeftOutFile> files,
                            std::vector<WaitingFolderItem> waiting) {
  std::lock_guard lock(left_here_mutex_);
  (tree == Tree::personal ? personal_left_here_ : company_left_here_) = std::move(files);
  (tree == Tree::personal ? personal_waiting_ : company_waiting_) = std::move(waiting);
}

std::vector<WaitingFolderItem> Shared::waiting_folders() const {
  std::lock_guard lock(left_here_mutex_);
  std::vector<WaitingFolderItem> folders = personal_waiting_;
  folders.insert(folders.end(), company_waiting_.begin(), company_waiting_.end());
  return folders;
}

std::vector<LeftOutFile> Shared::left_here() const {
  std::lock_guard lock(left_here_mutex_);
  std::vector<LeftOutFile> files = personal_left_here_;
  files.insert(files.end(), company_left_here_.begin(), company_left_here_.end());
  return files;
}

}  // namespace ostrel::engine
