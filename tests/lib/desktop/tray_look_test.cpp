/*
 * Tests tray_look, which turns a sync status record and a BackupAlarm into what the tray shows: a
 * TrayState, the icon name for that state, a title, a status line, and whether pause is offered
 * and active. It also tests backup_alarm, which reduces a backup record's list of sources to the
 * BackupAlarm that tray_look takes. The main test is a table, and each row pairs a status and an
 * alarm with the expected look.
 */
#include "lib/desktop/tray_look.h"

#include <gtest/gtest.h>

namespace ostrel::lib::desktop {
namespace {

// Builds a status record from the four fields the cases vary. The detail defaults to empty and
// pending to an empty array.
Json status(const char* state, const char* message, const char* detail = "",
            Json pending = Json::array()) {
  return {{"state", state}, {"message", message}, {"detail", detail}, {"pending", pending}};
}

TEST(TrayLook, FollowsTheStatusAndPutsWhatWaitsForTheUserFirst) {
  const Json one_pending = Json::array({{{"path", "a.txt"}, {"kind", "file"}}});
  using enum BackupAlarm;
  struct Case {
    Json status;
    BackupAlarm backup;
    TrayState state;
    const char* title;
    // The two signed-out states and warning offer no pause, even when a backup failed.
    bool pause_offered;
    // This is true only when the message is the bare pause text. Pauses whose message adds a
    // reason after a colon still show the paused state, but not as the user's own pause.
    bool paused;
  };
  // The rows set an order of priority. A failed backup turns every sync state into error and uses
  // its own title. A backup waiting for a decision turns idle or paused into attention, but login
  // and setup stay signed_out. A warning or a non-empty pending list also gives attention.
  // Otherwise the title is "Ostrel: " plus the message, followed by " — " and the detail when the
  // detail is not empty.
  const Case cases[] = {
      {status("login", ""), none, TrayState::signed_out, "Ostrel: Вход не выполнен", false, false},
      {status("setup", ""), waits, TrayState::signed_out, "Ostrel: Папка не выбрана", false, false},
      {status("idle", "Всё синхронизировано"), none, TrayState::synced,
       "Ostrel: Всё синхронизировано", true, false},
      {status("syncing", "Синхронизация", "a.txt"), none, TrayState::syncing,
       "Ostrel: Синхронизация — a.txt", true, false},
      {status("paused", "Пауза"), none, TrayState::paused, "Ostrel: Пауза", true, true},
      // The network's pause looks paused, and the item still offers the user's own pause.
      {status("paused", "Пауза: лимитное подключение"), none, TrayState::paused,
       "Ostrel: Пауза: лимитное подключение", true, false},
      {status("paused", "Пауза: работа от батареи"), none, TrayState::paused,
       "Ostrel: Пауза: работа от батареи", true, false},
      {status("offline", "Нет связи с диском"), none, TrayState::offline,
       "Ostrel: Нет связи с диском", true, false},
      {status("error", "Ошибка", "диск полон"), waits, TrayState::error,
       "Ostrel: Ошибка — диск полон", true, false},
      {status("error", "Ошибка", "диск полон"), failed, TrayState::error,
       "Ostrel: Ошибка — диск полон", true, false},
      {status("warning", "Изменено сразу 137 файлов"), none, TrayState::attention,
       "Ostrel: Изменено сразу 137 файлов", false, false},
      {status("idle", "Есть удалённое на компьютере", "", one_pending), none, TrayState::attention,
       "Ostrel: Есть удалённое на компьютере", true, false},
      {status("idle", "Всё синхронизировано"), waits, TrayState::attention,
       "Ostrel: Резервная копия ждёт вашего решения", true, false},
      {status("paused", "Пауза"), waits, TrayState::attention,
       "Ostrel: Резервная копия ждёт вашего решения", true, true},
      // A failed backup is an error until a copy succeeds, whatever sync does meanwhile.
      {status("idle", "Всё синхронизировано"), failed, TrayState::error,
       "Ostrel: Резервная копия не удалась", true, false},
      {status("syncing", "Синхронизация", "a.txt"), failed, TrayState::error,
       "Ostrel: Резервная копия не удалась", true, false},
      {status("warning", "Изменено сразу 137 файлов"), failed, TrayState::error,
       "Ostrel: Резервная копия не удалась", false, false},
      {status("offline", "Нет связи с диском"), failed, TrayState::error,
       "Ostrel: Резервная копия не удалась", true, false},
  };
  for (const Case& c : cases) {
    // The trace names the alarm's numeric value, because several rows share a status and differ
    // only in the alarm.
    SCOPED_TRACE(c.status.dump() + " + backup " + std::to_string(static_cast<int>(c.backup)));
    const TrayLook look = tray_look(c.status, c.backup);
    EXPECT_EQ(look.state, c.state);
    // The icon always follows the state through tray_icon_name, so the table lists no icon names.
    EXPECT_EQ(look.icon_name, tray_icon_name(c.state));
    EXPECT_EQ(look.title, c.title);
    EXPECT_EQ(look.pause_offered, c.pause_offered);
    EXPECT_EQ(look.paused, c.paused);
  }
  // The status line is the message alone, without the detail that the title appends. With a failed
  // backup it becomes the failure text.
  EXPECT_EQ(tray_look(status("syncing", "Синхронизация", "a.txt"), BackupAlarm::none).status_line,
            "Синхронизация");
  EXPECT_EQ(tray_look(status("idle", "Всё синхронизировано"), BackupAlarm::failed).status_line,
            "Резервная копия не удалась");
}

TEST(TrayLook, ABackupAlarmsWhenASourceFailedOrAsksForPermission) {
  // Builds a backup record whose sources carry nothing but a state each.
  const auto record = [](std::initializer_list<const char*> states) {
    Json sources = Json::array();
    for (const char* state : states) sources.push_back({{"state", state}});
    return Json{{"sources", sources}};
  };
  // A record with no sources list raises no alarm.
  EXPECT_EQ(backup_alarm(Json::object()), BackupAlarm::none);
  // The states ok, running, offline and waiting never alarm.
  EXPECT_EQ(backup_alarm(record({"ok", "running", "offline", "waiting"})), BackupAlarm::none);
  EXPECT_EQ(backup_alarm(record({"ok", "warning"})), BackupAlarm::waits);
  EXPECT_EQ(backup_alarm(record({"ok", "error"})), BackupAlarm::failed);
  // An error outranks a warning, whatever the order of the sources.
  EXPECT_EQ(backup_alarm(record({"warning", "error", "ok"})), BackupAlarm::failed);
}

}  // namespace
}  // namespace ostrel::lib::desktop
