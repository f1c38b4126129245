#include "engine/folder_watcher.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/c_handle.h"
#include "base/fd_io.h"
#include "base/name_rules.h"

namespace ostrel::engine {

namespace {

// Close-write rather than every write, so that saving a file costs a handful of
// signals however large it is.
constexpr uint32_t kWatchMask = IN_CREATE | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK |
                                IN_ONLYDIR | IN_DONT_FOLLOW;

// The engine's working folders: ".ostrel" at the top of the sync folder and at the top of the
// company root, exactly where the scans skip it. Anywhere else it is the user's folder.
bool is_private(std::string_view relative) {
  if (relative.starts_with(kCompanyRoot) && relative.size() > kCompanyRoot.size() &&
      relative[kCompanyRoot.size()] == '/') {
    relative.remove_prefix(kCompanyRoot.size() + 1);
  }
  return relative.substr(0, relative.find('/')) == kWorkFolderName;
}

bool counts(std::string_view relative) { return !is_private(relative); }

std::string join(const std::string& parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  std::string joined = parent;
  joined += '/';
  joined += name;
  return joined;
}

bool is_directory(int dir_fd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

using DirHandle = CHandle<DIR, closedir>;

}  // namespace

// The watches of one inotify instance: watch descriptor <-> directory relative to the root.
class WatchTable {
 public:
  enum class Added { Ok, TopFailed, LimitReached };

  WatchTable(int inotify_fd, std::string root) : fd_(inotify_fd), root_(std::move(root)) {}

  // Watches `relative` and every directory below it that is not private, without
  // following symbolic links. Each directory is watched before it is listed, so a
  // child created meanwhile shows up either in the listing or as an event.
  Added add_tree(const std::string& relative) {
    std::vector<std::string> pending{relative};
    bool top = true;
    while (!pending.empty()) {
      std::string current = std::move(pending.back());
      pending.pop_back();
      std::string full = full_path(current);
      int wd = inotify_add_watch(fd_, full.c_str(), kWatchMask);
      if (wd < 0) {
        if (errno == ENOSPC || errno == ENOMEM) return Added::LimitReached;
        if (top) return Added::TopFailed;
        continue;  // vanished or unreadable meanwhile
      }
      top = false;
      record(wd, current);
      int dir_fd = open(full.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dir_fd < 0) continue;
      DirHandle dir(fdopendir(dir_fd));
      if (!dir) {
        close(dir_fd);
        continue;
      }
      while (const dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string child = join(current, name);
        if (!is_private(child) && is_directory(dirfd(dir.get()), *entry)) {
          pending.push_back(std::move(child));
        }
      }
    }
    return Added::Ok;
  }

  // Removes the watches on `relative` and everything below it.
  void remove_tree(const std::string& relative) {
    auto it = by_path_.lower_bound(relative);
    std::string prefix = relative.empty() ? "" : relative + "/";
    while (it != by_path_.end() &&
           (it->first == relative || std::string_view(it->first).starts_with(prefix))) {
      inotify_rm_watch(fd_, it->second);
      by_wd_.erase(it->second);
      it = by_path_.erase(it);
    }
  }

  void remove_all() { remove_tree(""); }

  // The kernel has dropped this watch (directory deleted, file system unmounted).
  void forget(int wd) {
    auto it = by_wd_.find(wd);
    if (it == by_wd_.end()) return;
    auto path = by_path_.find(it->second);
    if (path != by_path_.end() && path->second == wd) by_path_.erase(path);
    by_wd_.erase(it);
  }

  const std::string* path_of(int wd) const {
    auto it = by_wd_.find(wd);
    return it == by_wd_.end() ? nullptr : &it->second;
  }

  bool is_root(int wd) const {
    const std::string* path = path_of(wd);
    return path != nullptr && path->empty();
  }

 private:
  std::string full_path(const std::string& relative) const {
    if (relative.empty()) return root_;
    return root_.back() == '/' ? root_ + relative : root_ + "/" + relative;
  }

  // The kernel returns the same descriptor for a directory watched twice, so a
  // re-walk after an overflow corrects paths that went stale.
  void record(int wd, const std::string& relative) {
    auto known = by_wd_.find(wd);
    if (known != by_wd_.end()) {
      if (known->second == relative) return;
      auto old_path = by_path_.find(known->second);
      if (old_path != by_path_.end() && old_path->second == wd) by_path_.erase(old_path);
      known->second = relative;
    } else {
      by_wd_.emplace(wd, relative);
    }
    auto [slot, inserted] = by_path_.try_emplace(relative, wd);
    if (!inserted && slot->second != wd) {
      // Another directory used to live here; its watch follows an inode we lost track of.
      inotify_rm_watch(fd_, slot->second);
      by_wd_.erase(slot->second);
      slot->second = wd;
    }
  }

  int fd_;
  std::string root_;
  std::unordered_map<int, std::string> by_wd_;
  std::map<std::string, int> by_path_;  // byte order: a folder right before its contents
};

std::unique_ptr<FolderWatcher> FolderWatcher::start(const std::string& folder, WakeChannel wake) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (error || folder.empty()) return nullptr;

  UniqueFd inotify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!inotify.valid() || !stop.valid()) return nullptr;

  auto table = std::make_unique<WatchTable>(inotify.get(), absolute.string());
  if (table->add_tree("") != WatchTable::Added::Ok) return nullptr;  // closing the fd drops watches

  std::unique_ptr<FolderWatcher> watcher(new FolderWatcher(
      folder, std::move(inotify), std::move(stop), std::move(table), std::move(wake)));
  try {
    watcher->thread_ = std::thread(&FolderWatcher::run, watcher.get());
  } catch (const std::system_error&) {
    return nullptr;
  }
  return watcher;
}

FolderWatcher::FolderWatcher(std::string path, UniqueFd inotify, UniqueFd stop,
                             std::unique_ptr<WatchTable> table, WakeChannel wake)
    : path_(std::move(path)),
      inotify_(std::move(inotify)),
      stop_(std::move(stop)),
      table_(std::move(table)),
      wake_(std::move(wake)) {}

FolderWatcher::~FolderWatcher() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
  table_->remove_all();
}

void FolderWatcher::run() noexcept {
  pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
  while (true) {
    if (retry_interrupted([&] { return poll(fds, 2, -1); }) < 0) return;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) != 0) {
      if (!read_events()) return;
    } else if (fds[0].revents != 0) {
      return;
    }
  }
}

bool FolderWatcher::read_events() noexcept {
  alignas(inotify_event) char buffer[64 * 1024];
  while (true) {
    ssize_t length = read(inotify_.get(), buffer, sizeof buffer);
    if (length < 0) return errno == EAGAIN || errno == EINTR;
    if (length == 0) return false;

    // Allocation failures in the bookkeeping end the thread silently; the engine
    // still syncs on its timeout.
    try {
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);

        if ((event->mask & IN_Q_OVERFLOW) != 0) {
          if (table_->add_tree("") == WatchTable::Added::TopFailed) active_ = false;
          wake_.send();
          continue;
        }
        if ((event->mask & IN_IGNORED) != 0) {
          table_->forget(event->wd);
          continue;
        }
        const std::string* known_dir = table_->path_of(event->wd);
        if (known_dir == nullptr) continue;  // a watch already dropped; its parent reported it
        const std::string dir = *known_dir;  // the bookkeeping below may drop the entry

        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
          if (table_->is_root(event->wd)) {
            table_->remove_all();
            active_ = false;
            wake_.send();
          } else if ((event->mask & IN_MOVE_SELF) != 0) {
            // Moved without our seeing where to: its old place is empty now.
            table_->remove_tree(dir);
            wake_.send();
          }
          continue;
        }

        // A rename inside the folder arrives as a from/to pair: one event, two paths.
        bool any_counts = false;
        auto look_at = [&](const inotify_event& one, const std::string& parent) {
          std::string path = one.len > 0 ? join(parent, one.name) : parent;
          bool path_counts = counts(path);
          any_counts = any_counts || path_counts;
          if ((one.mask & IN_ISDIR) == 0) return;
          if ((one.mask & IN_MOVED_FROM) != 0) table_->remove_tree(path);
          if ((one.mask & (IN_CREATE | IN_MOVED_TO)) != 0 && path_counts) table_->add_tree(path);
        };
        look_at(*event, dir);
        if ((event->mask & IN_MOVED_FROM) != 0 && offset < length) {
          const auto* next = reinterpret_cast<const inotify_event*>(buffer + offset);
          const std::string* next_dir = table_->path_of(next->wd);
          if ((next->mask & IN_MOVED_TO) != 0 && next->cookie == event->cookie &&
              next_dir != nullptr) {
            offset += static_cast<ssize_t>(sizeof(inotify_event) + next->len);
            look_at(*next, std::string(*next_dir));
          }
        }
        if (any_counts) wake_.send();
      }
    } catch (...) {
      return false;
    }
  }
}

}  // namespace ostrel::engine
