// The engine thread: its loop (folder watcher upkeep, one sync cycle per wake, bursts of
// wakes merged into one further cycle) and the sync cycle that turns its outcome into the
// status record.
//
// Only the engine thread runs cycles, so they never overlap. The loop ends when its wake
// channel is closed; EngineThread does that on destruction and waits for the thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/looping_thread.h"
#include "base/wake_channel.h"
#include "engine/folder_watcher.h"
#include "engine/progress.h"
#include "engine/shared.h"
#include "engine/sync_error.h"

namespace ostrel::engine {

// Longest wait for a wake signal between two iterations.
inline constexpr std::chrono::milliseconds kWakeTimeout{30'000};
// Pause after every wake or timeout, so that a burst of signals costs one cycle.
inline constexpr std::chrono::milliseconds kSettleDelay{1'500};

struct LoopTimings {
  std::chrono::milliseconds wake_timeout = kWakeTimeout;
  std::chrono::milliseconds settle_delay = kSettleDelay;
  ProgressTimings progress{};
};

// One sync cycle: personal feed, personal pass, personal feed again, company feed, company
// pass and company feed again; then the pending list and the outcome into the status record.
// Does nothing at all (status untouched) without a signed-in client or without a folder.
// Unauthorized signs the device out (client dropped, token deleted). Engine thread only.
void run_cycle(Shared& shared, bool folder_set, const ProgressTimings& timings = {});

// The status change of a cycle's outcome, given the fresh pending list and the time "%H:%M".
// A good cycle's detail names what the passes left alone (`notes`), or is empty. A cycle stopped by
// a pause shows `paused_message` (the user's pause unless the network's stopped it).
void apply_outcome(StatusRecord& status, const SyncResult<void>& outcome,
                   std::vector<PendingItem> pending, const std::string& now_hh_mm,
                   const std::vector<std::string>& notes = {},
                   const char* paused_message = kMessagePaused);

// Local wall-clock time of `clock` as "%H:%M".
std::string local_hh_mm(const platform::Clock& clock);

class SyncLoop {
 public:
  // `receiver` is the engine's end of the wake channel; `watcher_sender` goes to the folder
  // watcher (the same channel).
  SyncLoop(Shared& shared, WakeChannel receiver, WakeChannel watcher_sender,
           LoopTimings timings = {});
  SyncLoop(const SyncLoop&) = delete;
  SyncLoop& operator=(const SyncLoop&) = delete;

  // Iterates until the receiver is closed.
  void run();

 private:
  void keep_watcher(const std::optional<std::string>& folder);
  // One cycle unless a pause holds it back: the user's (or the guard's) always, the network's
  // unless one cycle through it was asked for.
  void cycle_unless_paused(bool folder_set);

  Shared& shared_;
  WakeChannel receiver_;
  WakeChannel watcher_sender_;
  LoopTimings timings_;
  std::unique_ptr<FolderWatcher> watcher_;
};

// The engine thread for the life of its owner. The destructor closes `wake` and waits for the
// running cycle to finish.
class EngineThread : LoopingThread {
 public:
  EngineThread(std::shared_ptr<Shared> shared, WakeChannel wake, LoopTimings timings = {});
};

}  // namespace ostrel::engine
