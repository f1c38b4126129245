/*
 * Runs the update check and the installation as two steps that meet in the state's pending slot:
 * run_check fills it with a downloaded package, and install_pending empties it. Each step reports
 * through state.update, which changes the shared record under its lock and then emits the update
 * event. The facility's network and install calls run between those updates, with no lock held. A
 * check is skipped while anything is pending, so a downloaded package waits until install_pending
 * takes it.
 */
#include "updates/procedures.h"

#include <fmt/format.h>

namespace ostrel::updates {

void run_check(UpdateState& state) {
  // A package already waiting is neither checked against the manifest again nor replaced by a
  // newer download.
  if (state.has_pending()) return;
  auto checked = state.facility().check();
  if (!checked) {
    const std::string error = fmt::format(kCheckFailedText, checked.error().text);
    state.update([&](UpdateRecord& record) { record.error = error; });
    return;
  }
  // A successful check that finds no newer release clears any earlier error but leaves `available`
  // as it was.
  if (!*checked) {
    state.update([](UpdateRecord& record) { record.error.clear(); });
    return;
  }
  Update update = std::move(**checked);
  state.update([&](UpdateRecord& record) {
    record.available = update.version;
    record.error.clear();
  });
  auto package = state.facility().download(update);
  if (!package) {
    const std::string error = fmt::format(kDownloadFailedText, package.error().text);
    state.update([&](UpdateRecord& record) { record.error = error; });
    return;
  }
  // The slot is filled before `ready` is set, so a reader who sees `ready` finds the package in
  // the slot unless another caller has already taken it.
  state.set_pending(PendingUpdate{std::move(update), std::move(*package)});
  // An installer that asks for the administrator's password waits for the user.
  const bool manual = !state.facility().installs_without_asking();
  state.update([manual](UpdateRecord& record) {
    record.ready = true;
    record.manual = manual;
  });
}

Result<void> install_pending(UpdateState& state) {
  // Taking the slot empties it, so of two concurrent installs only one gets the package; the other
  // fails with kNothingDownloadedText before touching the record.
  std::optional<PendingUpdate> pending = state.take_pending();
  if (!pending) return fail(kNothingDownloadedText);
  state.update([](UpdateRecord& record) { record.installing = true; });

  UpdateFacility& facility = state.facility();
  Result<void> done = facility.install(pending->update, pending->package);
  // The package is not needed any more, whatever comes next.
  pending.reset();
  // The restart runs only after a successful install, and only a successful restart returns an
  // empty result; any other outcome falls through to the error path below.
  if (done) done = state.restart();
  if (done) return {};

  // The package is gone by now, so `ready`, `installing` and `manual` are all cleared. The slot is
  // empty, so the next check can download the release again.
  const std::string error = fmt::format(kInstallFailedText, done.error().text);
  state.update([&](UpdateRecord& record) {
    record.ready = false;
    record.installing = false;
    record.manual = false;
    record.error = error;
  });
  return fail(error);
}

}  // namespace ostrel::updates
