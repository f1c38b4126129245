#include "lib/desktop/tray_look.h"

#include <gtest/gtest.h>

namespace ostrel::lib::desktop {
namespace {

Json status(const char* state, const char* message, const char* detail = "",
            Json pending = Json::array()) {
  return {{"state", state}, {"message", message}, {"detail", detail}, {"pending", pending}};
}

TEST(TrayLook, FollowsTheStatusAndPutsWhatWaitsForTheUserFirst) {
  const Json one_pending = Json::array({{{"path", "a.txt"}, {"kind", "file"}}});
  struct Case {
    Json status;
    bool backup_waits;
    TrayState state;
    const char* title;
    bool pause_offered;
    bool paused;
  };
  const Case cases[] = {
      {status("login", ""), false, TrayState::signed_out, "Ostrel: Вход не выполнен", false, false},
      {status("setup", ""), true, TrayState::signed_out, "Ostrel: Папка не выбрана", false, false},
      {status("idle", "Всё синхронизировано"), false, TrayState::synced,
       "Ostrel: Всё синхронизировано", true, false},
      {status("syncing", "Синхронизация", "a.txt"), false, TrayState::syncing,
       "Ostrel: Синхронизация — a.txt", true, false},
      {status("paused", "Пауза"), false, TrayState::paused, "Ostrel: Пауза", true, true},
      {status("offline", "Нет связи с диском"), false, TrayState::offline,
       "Ostrel: Нет связи с диском", true, false},
      {status("error", "Ошибка", "диск полон"), true, TrayState::error,
       "Ostrel: Ошибка — диск полон", true, false},
      {status("warning", "Изменено сразу 137 файлов"), false, TrayState::attention,
       "Ostrel: Изменено сразу 137 файлов", false, false},
      {status("idle", "Есть удалённое на компьютере", "", one_pending), false, TrayState::attention,
       "Ostrel: Есть удалённое на компьютере", true, false},
      {status("idle", "Всё синхронизировано"), true, TrayState::attention,
       "Ostrel: Резервная копия ждёт вашего решения", true, false},
      {status("paused", "Пауза"), true, TrayState::attention,
       "Ostrel: Резервная копия ждёт вашего решения", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.dump() + (c.backup_waits ? " + backup" : ""));
    const TrayLook look = tray_look(c.status, c.backup_waits);
    EXPECT_EQ(look.state, c.state);
    EXPECT_EQ(look.icon_name, tray_icon_name(c.state));
    EXPECT_EQ(look.title, c.title);
    EXPECT_EQ(look.pause_offered, c.pause_offered);
    EXPECT_EQ(look.paused, c.paused);
  }
  EXPECT_EQ(tray_look(status("syncing", "Синхронизация", "a.txt"), false).status_line,
            "Синхронизация");
}

TEST(TrayLook, ABackupWaitsOnlyWhenASourceAsksForPermission) {
  EXPECT_FALSE(backup_waits(Json::object()));
  EXPECT_FALSE(backup_waits({{"sources", Json::array({{{"state", "ok"}}, {{"state", "error"}}})}}));
  EXPECT_TRUE(
      backup_waits({{"sources", Json::array({{{"state", "ok"}}, {{"state", "warning"}}})}}));
}

}  // namespace
}  // namespace ostrel::lib::desktop
