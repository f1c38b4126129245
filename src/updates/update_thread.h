// The update thread: the first check a little after start, then one every six hours of sleeping
// after the end of the one before; in between, once a minute, a downloaded update that needs
// nobody's password is installed when the rest of the program is quiet (and the thread ends:
// the restart is under way). One that needs the administrator waits for `install_update`.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/looping_thread.h"
#include "updates/update_state.h"

namespace ostrel::updates {

struct UpdateTimings {
  std::chrono::milliseconds first_check = std::chrono::seconds(20);
  std::chrono::milliseconds tick = std::chrono::seconds(60);
  // A check runs once the ticks slept since the last one add up to this.
  std::chrono::milliseconds check_every = std::chrono::seconds(21600);
};

// Whether a ready update may be installed now (the sync engine and the backups are quiet).
// Called on the update thread.
using QuietMoment = std::function<bool()>;

// Starts the thread at once. The destructor stops it at its next sleep and waits for it (a
// check in flight ends first; the program's transfers can be cancelled to hurry it).
class UpdateThread : LoopingThread {
 public:
  UpdateThread(std::shared_ptr<UpdateState> state, QuietMoment quiet, UpdateTimings timings = {});
};

}  // namespace ostrel::updates
