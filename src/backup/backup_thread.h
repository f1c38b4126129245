// The backup thread: every minute, or at once when woken, copies the sources that are due, one
// at a time, with a clone of the signed-in device's client (nothing while signed out).
#pragma once

#include <chrono>
#include <memory>

#include "backup/backup_state.h"
#include "base/looping_thread.h"

namespace ostrel::backup {

inline constexpr std::chrono::milliseconds kBackupWait = std::chrono::seconds(60);

// One round: the due sources of the current list, each run in turn.
void backup_round(BackupState& state);

// Starts the thread at once; it ends when `wake` closes. Before it starts, sources that an
// ended program left "running" go back to "waiting" and are asked for at once. The destructor
// asks the copy under way to stop before its next file, closes `wake` and waits for the thread.
class BackupThread : LoopingThread {
 public:
  BackupThread(std::shared_ptr<BackupState> state, WakeChannel wake,
               std::chrono::milliseconds wait = kBackupWait);
  ~BackupThread();

 private:
  const std::shared_ptr<BackupState> state_;
};

}  // namespace ostrel::backup
