// The check and the install procedure, run by the update thread and by `install_update`.
// Each change of the update record is followed by the "update" event. Neither holds a lock of
// the update state while the facility works.
#pragma once

#include "base/result.h"
#include "updates/update_state.h"

namespace ostrel::updates {

inline constexpr const char* kCheckFailedText = "Не удалось проверить обновления: {}";
inline constexpr const char* kDownloadFailedText = "Не удалось скачать обновление: {}";
inline constexpr const char* kInstallFailedText = "Не удалось установить обновление: {}";
inline constexpr const char* kNothingDownloadedText = "Обновление ещё не скачано";

// Asks the facility for a newer release and downloads it into the pending slot (`ready`).
// Does nothing while an update is pending. Failures end up in `error`.
void run_check(UpdateState& state);

// Takes the pending update and installs it; on success the state's restart ends the program
// (or has been handed to the host, which then does). On failure the package is dropped, the
// record shows the error and the same text is returned.
// kNothingDownloadedText, changing nothing, when no update is pending.
Result<void> install_pending(UpdateState& state);

}  // namespace ostrel::updates
