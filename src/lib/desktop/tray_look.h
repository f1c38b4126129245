// What the tray shows for the program's state: the icon, the title (tray hosts show it as
// the tooltip or beside the icon), the menu's first line and its pause item. Pure functions.
#pragma once

#include <string>

#include "base/json.h"

namespace ostrel::lib::desktop {

// The icon's name: "ru.ostrel.desktop-{state}", one per state, in hicolor's status icons.
enum class TrayState { signed_out, synced, syncing, paused, offline, error, attention };

struct TrayLook {
  TrayState state = TrayState::signed_out;
  std::string icon_name;    // the application icon while signed out
  std::string title;        // "Ostrel: {message}", with " — {detail}" when there is one
  std::string status_line;  // the message, or what the state says without one
  // The pause item: "Приостановить" or "Продолжить"; not offered while signed out or while
  // sync waits for the user to allow a mass change. `paused` is the user's pause, not the
  // network's.
  bool pause_offered = false;
  bool paused = false;

  bool operator==(const TrayLook&) const = default;
};

// What the backup sources ask of the user: nothing; a permission (a source stopped by its
// mass-change guard); or a look at a source whose copy failed.
enum class BackupAlarm { none, waits, failed };

// From the status record (the "status" event's payload) and what the backup asks. A failed
// backup shows as an error until a copy succeeds; waiting for the user (a mass change,
// deletions to decide, a backup to allow) outranks everything but an error.
TrayLook tray_look(const Json& status, BackupAlarm backup);

// What the backup record (the "backup" event's payload) asks: a failed source before one that
// waits for permission.
BackupAlarm backup_alarm(const Json& backup);

const char* tray_icon_name(TrayState state);

}  // namespace ostrel::lib::desktop
