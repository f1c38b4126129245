// engine::Shared: the engine's own state that the engine thread and the commands share for the
// life of the process, over the services it shares with backup, the Safe and updates.
//
// Each part has its own lock, held for one short step: the status record, the wake sender, the
// pass listener (the services lock themselves). No method holds two of them, and none is held
// across a network call.
// Safe for concurrent use from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/looping_thread.h"
#include "base/published_record.h"
#include "base/wake_channel.h"
#include "engine/pass_report.h"
#include "engine/path_states.h"
#include "engine/status.h"
#include "engine/tree_memory.h"
#include "services/services.h"

namespace ostrel::engine {

class Shared {
 public:
  Shared(std::shared_ptr<services::Services> services, StatusRecord initial_status);
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  const std::shared_ptr<services::Services>& services() const { return services_; }

  // --- The status record ---

  // A copy.
  StatusRecord status() const { return status_.get(); }
  // Changes the record under its lock, then emits "status" with a copy (after
  // the lock is released).
  void update_status(const std::function<void(StatusRecord&)>& change) { status_.update(change); }

  // --- Each path's state, for the file manager ---

  // Follows the status record's folder, sign-in and pause by itself; the passes keep the rest.
  PathStates& path_states() { return path_states_; }

  // --- Waking the engine ---

  void set_wake_sender(std::optional<WakeChannel> sender) { wake_.set(std::move(sender)); }
  // Sends one wake signal when a sender is installed.
  void wake() const { wake_.wake(); }

  // --- What the passes did ---

  // Hears, on the engine thread, of every pass that made a conflict copy or moved something to
  // the trash. Null: nobody listens.
  void set_pass_listener(std::function<void(const PassReport&)> listener);
  void report_pass(const PassReport& report) const;

  // --- Files kept in the places of folders left out, as the last pass over each tree found them
  // ---

  void keep_left_here(Tree tree, std::vector<LeftOutFile> files,
                      std::vector<WaitingFolderItem> waiting);
  // The personal tree's, then the company tree's.
  std::vector<LeftOutFile> left_here() const;
  std::vector<WaitingFolderItem> waiting_folders() const;

  // --- Cycles ---

  // Held by the engine thread for the whole of one cycle.
  [[nodiscard]] std::unique_lock<std::mutex> cycle_lock() { return std::unique_lock(cycle_mutex_); }
  // Asks a running cycle to stop at its next check (breaking off a download), waits until it
  // has ended, and runs `work` while no cycle can start: what `work` changes (the sync folder,
  // the sync state) is never mixed with the writes of a cycle that began before it. What the
  // passes kept is let go. The cycle lock is taken before any other lock here. Blocks its caller
  // until the cycle has reached its next check (feed pages, paths and transfers all look).
  void with_cycles_stopped(const std::function<void()>& work);

  // What the last pass over the tree of `database` (one of the two above) kept for the next;
  // null for any other database.
  TreeMemory* tree_memory(const store::Database& database);

  // Set by the user's pause or by the mass-change guard.
  std::atomic<bool> paused{false};
  // The network's pause, a cause of its own beside `paused`: set and cleared only by the
  // network conditions, so their end never lifts the user's pause or the guard's.
  std::atomic<NetworkHold> network_hold{NetworkHold::none};
  // Asked for by sync_now during a network hold: the next cycle runs through the hold, once.
  std::atomic<bool> once_asked{false};
  // True while that one cycle runs.
  std::atomic<bool> once_running{false};
  // Whether the network's pause stops cycles now (not while the one asked-for cycle runs).
  bool held() const { return network_hold.load() != NetworkHold::none && !once_running.load(); }
  // Non-zero while with_cycles_stopped waits or works; passes read it like the paused flag.
  std::atomic<int> stop_requested{0};
  // What a cycle looks at between two steps (feed pages, paths, transfers): paused by the user,
  // the guard or the network, or asked to stop.
  bool stop_asked() const { return paused.load() || held() || stop_requested.load() != 0; }
  // The headline a pause shows now: the user's (or the guard's) before the network's.
  void show_pause() {
    update_status(
        [this](StatusRecord& status) { status.show_pause(paused.load(), network_hold.load()); });
  }
  // Set by allow_mass_change; lasts until restart.
  std::atomic<bool> mass_change_allowed{false};

 private:
  // The path states' root, pause and pending list, as the status record has them now: the newest,
  // whichever thread's publication comes last. The pending marks are replaced only when the
  // list or the root moved, as most publications are progress texts.
  void follow_status();

  const std::shared_ptr<services::Services> services_;

  PathStates path_states_;  // before the status, which it follows
  std::mutex follow_mutex_;
  std::optional<std::string> followed_root_;   // guarded by follow_mutex_
  std::vector<std::string> followed_pending_;  // guarded by follow_mutex_
  PublishedRecord<StatusRecord> status_;

  std::mutex cycle_mutex_;

  TreeMemory personal_memory_;
  TreeMemory company_memory_;

  WakeSlot wake_;

  mutable std::mutex left_here_mutex_;
  std::vector<LeftOutFile> personal_left_here_;      // guarded by left_here_mutex_
  std::vector<LeftOutFile> company_left_here_;       // guarded by left_here_mutex_
  std::vector<WaitingFolderItem> personal_waiting_;  // guarded by left_here_mutex_
  std::vector<WaitingFolderItem> company_waiting_;   // guarded by left_here_mutex_

  mutable std::mutex pass_listener_mutex_;
  std::function<void(const PassReport&)> pass_listener_;  // guarded by pass_listener_mutex_
};

}  // namespace ostrel::engine
