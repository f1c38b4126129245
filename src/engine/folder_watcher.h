// A recursive watch on the sync folder that turns file-system changes into wake signals.
//
// One inotify watch per directory below the folder, never below a directory named
// ".ostrel" (the engine's own temporary area). The watcher's own thread reads the
// kernel's notifications, keeps the watches in step with directories that appear,
// move or vanish, and sends one wake signal per event that has at least one path with
// no ".ostrel" component (relative to the folder); a queue overflow sends one signal.
// Nothing else runs on that thread, and the signals carry no data: the sync pass
// rescans the folder anyway, so a lost or merged event costs at most one timeout.
//
// start() and the destructor may be called from any thread; path() and active() are
// safe from any thread while the watcher lives.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "base/wake_channel.h"

namespace ostrel::engine {

class WatchTable;

class FolderWatcher {
 public:
  // Watches `folder` (made absolute against the current directory if relative) and
  // everything below it. nullptr when that cannot be done: the folder is missing or
  // not a directory, or the system's inotify limits are reached. Never throws for
  // those; the caller falls back to its timeout and tries again later.
  static std::unique_ptr<FolderWatcher> start(const std::string& folder, WakeChannel wake);

  // Stops the thread (promptly, without waiting for an event) and removes the watches.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // The folder exactly as given to start().
  const std::string& path() const { return path_; }

  // False once the folder itself was deleted or moved away (after one last wake): the
  // watcher then watches nothing, and its owner may start a new one.
  bool active() const { return active_.load(std::memory_order_relaxed); }

 private:
  FolderWatcher(std::string path, UniqueFd inotify, UniqueFd stop,
                std::unique_ptr<WatchTable> table, WakeChannel wake);
  void run() noexcept;
  // Returns false when the inotify descriptor can no longer be read.
  bool read_events() noexcept;

  const std::string path_;
  UniqueFd inotify_;
  UniqueFd stop_;                      // an eventfd; written once to end the thread
  std::unique_ptr<WatchTable> table_;  // used only by the thread while it runs
  WakeChannel wake_;
  std::atomic<bool> active_{true};
  std::thread thread_;
};

}  // namespace ostrel::engine
