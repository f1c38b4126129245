/*
 * Maps the engine's status record and the backup's alarm to what the tray shows, reading text
 * fields leniently. backup_alarm reduces the backup record to one alarm first. tray_look then
 * picks one state by a fixed precedence and derives the icon name, the pause item and the texts
 * from that state and the record.
 */
#include "lib/desktop/tray_look.h"

#include <string_view>

#include "engine/status.h"
#include "lib/desktop/notices.h"

namespace ostrel::lib::desktop {
namespace {

// A missing key or a value that is not a string reads as empty text, so callers compare with
// literals without checking types.
std::string text_of(const Json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool has_pending(const Json& status) {
  const auto pending = status.find("pending");
  return pending != status.end() && pending->is_array() && !pending->empty();
}

}  // namespace

const char* tray_icon_name(TrayState state) {
  switch (state) {
    case TrayState::signed_out:
      return "ru.ostrel.desktop";
    case TrayState::synced:
      return "ru.ostrel.desktop-synced";
    case TrayState::syncing:
      return "ru.ostrel.desktop-syncing";
    case TrayState::paused:
      return "ru.ostrel.desktop-paused";
    case TrayState::offline:
      return "ru.ostrel.desktop-offline";
    case TrayState::error:
      return "ru.ostrel.desktop-error";
    case TrayState::attention:
      return "ru.ostrel.desktop-attention";
  }
  return "ru.ostrel.desktop";
}

BackupAlarm backup_alarm(const Json& backup) {
  const auto sources = backup.find("sources");
  if (sources == backup.end() || !sources->is_array()) return BackupAlarm::none;
  BackupAlarm alarm = BackupAlarm::none;
  for (const Json& source : *sources) {
    const std::string state = text_of(source, "state");
    // A failed source wins at once, whatever follows; a warning is only remembered, and the scan
    // goes on in case a later source failed.
    if (state == "error") return BackupAlarm::failed;
    if (state == "warning") alarm = BackupAlarm::waits;
  }
  return alarm;
}

TrayLook tray_look(const Json& status, BackupAlarm backup) {
  const std::string state = text_of(status, "state");
  const bool sync_waits = state == "warning" || has_pending(status);
  TrayLook look;
  // The backup's own text, when the look is the backup's rather than the engine's.
  const char* backup_says = nullptr;
  // Precedence, top wins: signed out, engine error, failed backup, sync waiting, backup waiting,
  // paused, offline, syncing, and synced for any other state. For example, state "syncing" with a
  // non-empty pending list shows attention.
  if (state == "login" || state == "setup") {
    look.state = TrayState::signed_out;
  } else if (state == "error") {
    look.state = TrayState::error;
  } else if (backup == BackupAlarm::failed) {
    look.state = TrayState::error;
    backup_says = kBackupFailedTitle;
  } else if (sync_waits) {
    look.state = TrayState::attention;
  } else if (backup == BackupAlarm::waits) {
    look.state = TrayState::attention;
    backup_says = kBackupWaitsTitle;
  } else if (state == "paused") {
    look.state = TrayState::paused;
  } else if (state == "offline") {
    look.state = TrayState::offline;
  } else if (state == "syncing") {
    look.state = TrayState::syncing;
  } else {
    look.state = TrayState::synced;
  }
  look.icon_name = tray_icon_name(look.state);
  // The item is the user's pause: during the network's alone it offers to pause as well.
  const std::string headline = text_of(status, "message");
  // A pause whose message is the engine's metered or battery message is not the user's, so the
  // item still offers to pause.
  look.paused = state == "paused" && headline != engine::kMessagePausedMetered &&
                headline != engine::kMessagePausedBattery;
  look.pause_offered = look.state != TrayState::signed_out && state != "warning";

  // Example: message "x" and detail "y" with no backup alarm give the status line "x" and the
  // title "Ostrel: x — y". With a failed backup, the backup's title replaces the message and the
  // detail is dropped.
  std::string message = backup_says != nullptr ? backup_says : text_of(status, "message");
  if (message.empty() && state == "login") message = "Вход не выполнен";
  if (message.empty() && state == "setup") message = "Папка не выбрана";
  look.status_line = message.empty() ? "Ostrel" : message;
  // The engine's detail belongs to the engine's message.
  const std::string detail = backup_says != nullptr ? std::string() : text_of(status, "detail");
  look.title = message.empty() ? "Ostrel" : "Ostrel: " + message;
  if (!detail.empty()) look.title += " — " + detail;
  return look;
}

}  // namespace ostrel::lib::desktop
