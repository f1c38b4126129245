/*
 * Keeps the unlocked key behind one mutex. Every public method reads the clock under the lock, and
 * idle expiry happens inside still_open_locked, so any look can close and wipe the Safe.
 */
#include "safe/safe_state.h"

namespace ostrel::safe {

void SafeState::open(vault::Key key, std::int64_t root_id) {
  std::lock_guard lock(mutex_);
  const auto now = clock_.steady_now();
  close_locked();
  open_.emplace(OpenSafe{std::move(key), root_id, now});
}

void SafeState::close() {
  std::lock_guard lock(mutex_);
  close_locked();
}

bool SafeState::is_open() {
  std::lock_guard lock(mutex_);
  const auto now = clock_.steady_now();
  return still_open_locked(now);
}

Result<SafeAccess> SafeState::use() {
  std::lock_guard lock(mutex_);
  const auto now = clock_.steady_now();
  if (!still_open_locked(now)) return tl::unexpected(Error{kClosedText, kClosedCode});
  open_->last_use = now;
  return SafeAccess{open_->key.clone(), open_->root_id};
}

void SafeState::touch() {
  std::lock_guard lock(mutex_);
  const auto now = clock_.steady_now();
  if (still_open_locked(now)) open_->last_use = now;
}

bool SafeState::still_open_locked(std::chrono::steady_clock::time_point now) {
  if (!open_) return false;
  // The comparison is strictly greater: 900 seconds idle still counts as open, 901 closes it.
  if (now - open_->last_use > kIdleLimit) {
    close_locked();
    return false;
  }
  return true;
}

void SafeState::close_locked() {
  if (!open_) return;
  // The key is wiped before the optional is reset, so its material is cleared, not merely dropped.
  open_->key.wipe();
  open_.reset();
}

}  // namespace ostrel::safe
