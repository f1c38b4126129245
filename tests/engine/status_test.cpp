/*
 * Tests for StatusRecord: its JSON form, with a fixed key order and nulls for unset optional
 * fields, and the operations that set state, message and detail for a pause, a folder or a network
 * hold. Each case starts from a fresh record, so only the field under test changes.
 */
#include <gtest/gtest.h>

#include "engine/status.h"

namespace ostrel::engine {
namespace {

TEST(StatusRecord, JsonHasEveryKeyInOrderWithNulls) {
  StatusRecord record;
  record.state = kStateIdle;
  record.message = kMessageAllSynced;
  record.server = "https://disk.example";
  record.pending = {{"Файлы компании/План", "folder"}};
  Json json = record.to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "message", "detail", "last_sync", "folder",
                                            "email", "name", "server", "pending", "company",
                                            "progress", "left_out", "waiting_folders"}));
  // Unset optional values become null, while list fields default to empty arrays, as left_out
  // shows below.
  EXPECT_TRUE(json["last_sync"].is_null());
  EXPECT_TRUE(json["company"].is_null());
  EXPECT_TRUE(json["progress"].is_null());
  EXPECT_EQ(json["pending"].dump(), R"([{"path":"Файлы компании/План","kind":"folder"}])");

  record.progress = TransferProgress{"Видео/море.mp4", 1024, 4096};
  EXPECT_EQ(record.to_json()["progress"].dump(),
            R"({"path":"Видео/море.mp4","done":1024,"total":4096})");

  // json was built before left_out was set, so this checks the empty default.
  EXPECT_EQ(json["left_out"].dump(), "[]");
  record.left_out = {{"Фото/мой.jpg", "Фото"}};
  EXPECT_EQ(record.to_json()["left_out"].dump(), R"([{"path":"Фото/мой.jpg","folder":"Фото"}])");
  record.waiting_folders = {{"Видео", "Видео", 2048}};
  EXPECT_EQ(record.to_json()["waiting_folders"].dump(),
            R"([{"path":"Видео","name":"Видео","size":2048}])");
}

TEST(StatusRecord, Operations) {
  StatusRecord record;
  record.detail = "Загрузка: a (5%)";
  // Pausing clears the detail set above; unpausing turns the state back to syncing.
  record.set_paused(true);
  EXPECT_EQ(record.state, "paused");
  EXPECT_EQ(record.message, "Синхронизация на паузе");
  EXPECT_EQ(record.detail, "");
  record.set_paused(false);
  EXPECT_EQ(record.state, "syncing");
  EXPECT_EQ(record.message, "Синхронизация");

  record.detail = "kept";
  // set_folder stores only the folder; state and detail stay as they were.
  record.set_folder("/home/u/Ostrel");
  EXPECT_EQ(record.folder, "/home/u/Ostrel");
  EXPECT_EQ(record.state, "syncing");
  EXPECT_EQ(record.detail, "kept");
}

// The user's pause before the network's, and the network's texts exactly as the window shows them.
TEST(StatusRecord, ShowPauseNamesTheCauseInForce) {
  struct Case {
    bool user;
    NetworkHold hold;
    const char* state;
    const char* message;
  };
  const Case cases[] = {
      {false, NetworkHold::none, "syncing", "Синхронизация"},
      {true, NetworkHold::none, "paused", "Синхронизация на паузе"},
      {false, NetworkHold::metered, "paused", "Пауза: лимитное подключение"},
      {false, NetworkHold::battery, "paused", "Пауза: работа от батареи"},
      {true, NetworkHold::metered, "paused", "Синхронизация на паузе"},
      {true, NetworkHold::battery, "paused", "Синхронизация на паузе"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    StatusRecord record;
    record.detail = "Загрузка: a (5%)";
    record.show_pause(c.user, c.hold);
    EXPECT_EQ(record.state, c.state);
    EXPECT_EQ(record.message, c.message);
    EXPECT_EQ(record.detail, "");
    // shows_hold is true only when the network hold is the cause shown: a user pause hides it, as
    // the metered and battery rows with user true show.
    EXPECT_EQ(record.shows_hold(), !c.user && c.hold != NetworkHold::none);
  }
}

}  // namespace
}  // namespace ostrel::engine
