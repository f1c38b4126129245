#include "updates/update_thread.h"

#include "updates/procedures.h"

namespace ostrel::updates {
namespace {

void run(UpdateState& state, const QuietMoment& quiet, const UpdateTimings& timings,
         const WakeChannel& stop) {
  // Nothing ever sends on `stop`: a wait ends by its time-out, or by the close that stops us.
  const auto sleep = [&](std::chrono::milliseconds time) {
    return stop.wait_for(time) != WakeChannel::Wait::Closed;
  };
  if (!sleep(timings.first_check)) return;
  std::chrono::milliseconds since_check = timings.check_every;
  for (;;) {
    if (since_check >= timings.check_every) {
      run_check(state);
      since_check = std::chrono::milliseconds(0);
    }
    // Never a password dialog out of nowhere: what needs the administrator waits for the user.
    if (state.record().ready && state.facility().installs_without_asking() && quiet()) {
      // Installed: the restart is under way, nothing is left to do. A failure is in the record.
      if (install_pending(state)) return;
    }
    if (!sleep(timings.tick)) return;
    since_check += timings.tick;
  }
}

}  // namespace

UpdateThread::UpdateThread(std::shared_ptr<UpdateState> state, QuietMoment quiet,
                           UpdateTimings timings)
    : LoopingThread(WakeChannel(),
                    [state = std::move(state), quiet = std::move(quiet),
                     timings](const WakeChannel& stop) { run(*state, quiet, timings, stop); }) {}

}  // namespace ostrel::updates
