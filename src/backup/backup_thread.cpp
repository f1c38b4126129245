#include "backup/backup_thread.h"

#include <utility>

#include "backup/backup_run.h"
#include "backup/source_rules.h"

namespace ostrel::backup {

void backup_round(BackupState& state) {
  auto client = state.services().current_client().clone();
  if (!client) return;
  auto sources = state.services().state_db().backup().list_sources();
  if (!sources) return;
  for (const store::BackupSource& source : *sources) {
    if (state.stop_requested() || state.held()) return;
    const std::int64_t now = state.services().clock().unix_seconds();
    if (is_due(source, state.run_requested(source.id), now)) run_source(state, *client, source);
  }
}

namespace {

// No copy runs before this thread starts, so a source still "running" was cut off by a program
// that ended: it waits for nothing and shows no copy under way.
std::shared_ptr<BackupState> recovered(std::shared_ptr<BackupState> state) {
  if (auto ids = state->services().state_db().backup().recover_interrupted_runs();
      ids && !ids->empty()) {
    state->request_run({ids->begin(), ids->end()});
  }
  return state;
}

}  // namespace

BackupThread::BackupThread(std::shared_ptr<BackupState> state, WakeChannel wake,
                           std::chrono::milliseconds wait)
    : LoopingThread(std::move(wake),
                    [state = recovered(state), wait](const WakeChannel& wake) {
                      do {
                        backup_round(*state);
                      } while (wake.wait_for(wait) != WakeChannel::Wait::Closed);
                    }),
      state_(std::move(state)) {}

BackupThread::~BackupThread() { state_->request_stop(); }

}  // namespace ostrel::backup
