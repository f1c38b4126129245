// The commands about the status and the sync folder, and the desktop actions: `state`,
// `default_folder`, `set_folder`, `open_folder`, `activity`, `open_web` and `show_window`.
//
// They run on the command thread and lock one part of the state at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shared.h"
#include "lib/command_dispatcher.h"
#include "lib/window_door.h"
#include "platform/opener.h"
#include "services/services.h"

namespace ostrel::lib {

// A copy of the status record with the pending list computed now.
CommandResult state(engine::Shared& shared);

// "Ostrel" in `home`, or "./Ostrel" when `home` is null. Creates nothing.
CommandResult default_folder(const char* home);

// Makes the trimmed `folder` (with missing parents), stores its canonical path,
// resets the sync state when the folder changed, resumes sync and wakes the
// engine. "Не удалось создать папку: {}" or the system's text on failure, with
// nothing stored.
CommandResult set_folder(engine::Shared& shared, std::string_view folder);

// Shows the sync folder in the file manager; "Папка не выбрана" without one. With `item` (a path
// relative to the sync folder, as the activity names it), shows the folder that holds it, or the
// nearest folder above that still does (it may have moved since); "Нет такого пути в папке
// синхронизации" for a path that could lead out of the sync folder. Never follows a symbolic
// link below the sync folder.
CommandResult open_folder(const services::Services& services, platform::Opener& opener,
                          const std::optional<std::string>& item = std::nullopt);

// What the client did lately, newest first: [{"path", "kind", "direction", "time"}, ...]; the
// database's error text on failure.
CommandResult activity(store::StateDatabase& state_db);

// Opens "{server}/{page}" in the browser (leading "/" of the page dropped).
CommandResult open_web(const services::Services& services, platform::Opener& opener,
                       const std::optional<std::string>& page);

// Brings the window forward at `tab` ("sync", "backup" or "safe"), asking there to delete the
// pending paths of `confirm_delete` when there are any. Without a window (null `window`):
// kNoWindowText.
inline constexpr const char* kNoWindowText = "Окна нет: Ostrel запущен без него";
CommandResult show_window(WindowDoor* window, const std::string& tab,
                          std::vector<std::string> confirm_delete);

}  // namespace ostrel::lib
