// The per-user autostart entry (the freedesktop autostart folder): a desktop entry that
// starts `PROGRAM --background` when the user logs in, so the tray and the core come up
// with the session and the window stays hidden until it is opened.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace ostrel::platform {

// The entry's file name: the application's id, as the desktop's own menu entry.
inline constexpr const char* kAutostartFileName = "ru.ostrel.desktop.desktop";

// $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart; nullopt without either. For
// start-up code only. An entry in no folder (an empty path) is never on and cannot be
// turned on.
std::optional<std::filesystem::path> user_autostart_folder();

// One entry in `folder` for `program` (an absolute path). Safe for concurrent use: every
// change is one rename or one unlink.
class AutostartEntry {
 public:
  AutostartEntry(std::filesystem::path folder, std::string program);

  // True when the entry is there and not switched off inside (Hidden=true or
  // X-GNOME-Autostart-enabled=false, as a desktop's own settings write it). An entry that
  // cannot be read or makes no sense counts as there: it may start us.
  bool enabled() const;
  // Writes the entry anew (the folder is made when missing), replacing a hand-edited one.
  Result<void> enable() const;
  // Removes the entry; none there is no error.
  Result<void> disable() const;
  // At start: an entry that is on but has no TryExec (an older release wrote it) is written
  // anew, so that desktops skip it once the program is removed. An entry that is off, has
  // TryExec, or is not there is left as it is.
  Result<void> renew_if_older() const;

  std::filesystem::path path() const { return folder_ / kAutostartFileName; }

 private:
  // What the entry says in its [Desktop Entry] group.
  struct Facts {
    bool present = false;
    bool switched_off = false;  // Hidden=true or X-GNOME-Autostart-enabled=false
    bool has_try_exec = false;
  };
  Facts read_facts() const;

  std::filesystem::path folder_;
  std::string program_;
};

// `program` as one argument of an Exec line: quoted and escaped where it needs it.
std::string exec_argument(const std::string& program);

}  // namespace ostrel::platform
