// The Safe state: the open Safe's master key, or nothing while the Safe is closed.
//
// The key lives only here and in the copies commands take for their run; closing
// the Safe (by the user, by sign-out or by the idle rule) wipes it. A Safe left
// unused for more than kIdleLimit (exactly kIdleLimit still counts as open) is
// closed at the next look: there is no timer. Time comes from the clock's
// monotonic reading, taken under the lock so that uses never move back. Safe for concurrent use
// from any thread; the lock is held only to open, read, refresh or close.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/result.h"
#include "platform/clock.h"
#include "vault/key.h"

namespace ostrel::safe {

inline constexpr std::chrono::seconds kIdleLimit{900};
inline constexpr const char* kClosedText = "«Сейф» закрыт";
// The code of that failure, by which the UI knows to ask for the Safe's state again.
inline constexpr const char* kClosedCode = "safe_closed";

// An unlocked Safe.
struct OpenSafe {
  vault::Key key;
  std::int64_t root_id = 0;
  std::chrono::steady_clock::time_point last_use;
};

// What a command works with: its own copy of the key, and the Safe's top folder.
struct SafeAccess {
  vault::Key key;
  std::int64_t root_id = 0;
};

class SafeState {
 public:
  // `clock` outlives the state.
  explicit SafeState(const platform::Clock& clock) : clock_(clock) {}
  SafeState(const SafeState&) = delete;
  SafeState& operator=(const SafeState&) = delete;

  // Opens with `key`, used now; a Safe opened before is closed first.
  void open(vault::Key key, std::int64_t root_id);

  // Wipes the key and forgets the open Safe; a closed Safe stays closed.
  void close();

  // Whether the Safe is open, after closing it when it has been idle too long. Does
  // not count as a use.
  bool is_open();

  // A use of the Safe by a command: kClosedText when closed or idle too long (then
  // closed), else the last use moves to now and the command gets its copy.
  Result<SafeAccess> use();

  // Moves the last use to now when the Safe is still open (an idle Safe is closed
  // instead): the sign of life of a long upload.
  void touch();

 private:
  // Closes an idle Safe; whether one is still open. Caller holds mutex_.
  bool still_open_locked(std::chrono::steady_clock::time_point now);
  void close_locked();

  const platform::Clock& clock_;
  std::mutex mutex_;
  std::optional<OpenSafe> open_;  // guarded by mutex_
};

}  // namespace ostrel::safe
