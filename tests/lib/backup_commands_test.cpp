/*
 * Drives the backup commands through a dispatcher on a started app that has not signed in. The
 * tests add folders and a 1c base, list the state, change a schedule, remove sources, ask for
 * runs, open copies and read suggestions. They also check that suggestions do not queue behind a
 * serial command. Run and allow requests are seen by draining the backup controller's run-now set
 * and the wake counter directly. The last test signs in and starts the engine, then checks that a
 * folder added afterwards reaches the devdisk.
 */
#include "lib/backup_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app_fixture.h"
#include "lib/command_table.h"
#include "lib/folder_commands.h"
#include "lib/sign_in.h"

namespace ostrel::lib {
namespace {

namespace fs = std::filesystem;

class BackupCommandsTest : public testing::AppTest {
 protected:
  void SetUp() override {
    start();
    register_commands(dispatcher, app, opener, autostart);
  }
  // Takes the arguments as literal JSON text, so a test can send exactly the raw values a client
  // might send, such as 2.5 or "1".
  Reply call(const char* name, const char* args) {
    return dispatcher.call_and_wait(name, Json::parse(args));
  }
  // Creates the folder under the temp directory first, so the path added as a source exists on
  // disk.
  std::string folder(const std::string& relative) {
    fs::create_directories(temp / relative);
    return (temp / relative).string();
  }
  // The name is sent as null, so the listed name comes from the folder's last path segment:
  // "Базы/Бух" is listed as "Бух".
  Reply add(const std::string& path, const char* kind = "folder") {
    return dispatcher.call_and_wait("backup_add",
                                    Json{{"path", path}, {"kind", kind}, {"name", nullptr}});
  }

  CommandDispatcher dispatcher{1};
};

TEST_F(BackupCommandsTest, AddListChangeAndRemoveThroughTheCommandSurface) {
  ASSERT_TRUE(add(folder("Документы")).ok);
  ASSERT_TRUE(add(folder("Базы/Бух"), "1c").ok);
  // A folder inside a source that is already added is refused, and the text names that source.
  Reply refused = add(folder("Документы/Счета"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Пересекается с папкой «Документы», она уже копируется");

  Reply state = call("backup_state", "{}");
  ASSERT_TRUE(state.ok);
  // Sources are listed in the order they were added: index 0 is the first folder, index 1 the 1c
  // base.
  ASSERT_EQ(state.value["sources"].size(), 2u);
  EXPECT_EQ(state.value["sources"][1]["name"], "Бух");
  EXPECT_EQ(state.value["sources"][1]["every_hours"], 24);
  // A source that has never been copied reports "waiting" and a null last_ok.
  EXPECT_EQ(state.value["sources"][0]["state"], "waiting");
  EXPECT_TRUE(state.value["sources"][0]["last_ok"].is_null());
  EXPECT_FALSE(state.value["device"].get<std::string>().empty());
  EXPECT_EQ(state.value["detail"], "");
  const std::int64_t first = state.value["sources"][0]["id"];
  const std::int64_t second = state.value["sources"][1]["id"];

  // 2 is not one of the accepted schedules and is refused with its own text; 24 is accepted.
  Reply bad_hours = dispatcher.call_and_wait("backup_every", Json{{"id", first}, {"hours", 2}});
  EXPECT_FALSE(bad_hours.ok);
  EXPECT_EQ(bad_hours.value, "Такого расписания нет");
  EXPECT_TRUE(dispatcher.call_and_wait("backup_every", Json{{"id", first}, {"hours", 24}}).ok);
  EXPECT_EQ(call("backup_state", "{}").value["sources"][0]["every_hours"], 24);

  // An id with a fraction or as text never reaches the command.
  EXPECT_FALSE(call("backup_remove", R"({"id": 2.5})").ok);
  EXPECT_FALSE(call("backup_remove", R"({"id": "1"})").ok);
  EXPECT_TRUE(dispatcher.call_and_wait("backup_remove", Json{{"id", second}}).ok);
  EXPECT_EQ(call("backup_state", "{}").value["sources"].size(), 1u);
  // An unknown id changes nothing and is no error.
  EXPECT_TRUE(call("backup_remove", R"({"id": 999})").ok);
  // The changes above emitted at least one "backup" event.
  EXPECT_FALSE(events.payloads("backup").empty());
}

TEST_F(BackupCommandsTest, RunAndAllowAskForCopies) {
  ASSERT_TRUE(add(folder("a")).ok);
  ASSERT_TRUE(add(folder("b")).ok);
  // Adding sources may already have asked for runs and woken the thread. Clearing both first makes
  // the counts below reflect only the commands under test.
  app.backup->take_run_now();
  app.backup_wake.drain();

  // A null id asks for every source, here ids 1 and 2. The single call wakes the backup thread
  // exactly once.
  EXPECT_TRUE(call("backup_run", R"({"id": null})").ok);
  EXPECT_EQ(app.backup->take_run_now(), (std::set<std::int64_t>{1, 2}));
  EXPECT_EQ(app.backup_wake.drain(), 1u);
  EXPECT_TRUE(call("backup_run", R"({"id": 2})").ok);
  EXPECT_EQ(app.backup->take_run_now(), (std::set<std::int64_t>{2}));

  // Allowing a source both asks for a run and grants an allowance, which take_allowance then
  // consumes.
  EXPECT_TRUE(call("backup_allow", R"({"id": 1})").ok);
  EXPECT_EQ(app.backup->take_run_now(), (std::set<std::int64_t>{1}));
  EXPECT_TRUE(app.backup->take_allowance(1));
}

TEST_F(BackupCommandsTest, OpenShowsTheCopyOrTheLocalFolder) {
  const std::string path = folder("Фото");
  ASSERT_TRUE(add(path).ok);
  // The server address is stored first because the remote links are built from it.
  ASSERT_TRUE(
      app.services->state_db().settings().set(store::kServerKey, "https://disk.example.com"));

  // While no remote folder is recorded, a remote open goes to the server's files page. After
  // set_remote_folder(1, 77) it goes to files/77, and a local open shows the folder path, as the
  // opener's uri:/path: log shows.
  EXPECT_TRUE(call("backup_open", R"({"id": 1, "remote": true})").ok);
  ASSERT_TRUE(app.services->state_db().backup().set_remote_folder(1, 77));
  EXPECT_TRUE(call("backup_open", R"({"id": 1, "remote": true})").ok);
  EXPECT_TRUE(call("backup_open", R"({"id": 1, "remote": false})").ok);
  EXPECT_EQ(opener.opened(),
            (std::vector<std::string>{"uri:https://disk.example.com/files",
                                      "uri:https://disk.example.com/files/77", "path:" + path}));

  // No source has id 5, so the open is refused with a not-found text.
  Reply unknown = call("backup_open", R"({"id": 5, "remote": false})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "Папка не найдена");
  // The opener's own failure text is passed through unchanged as the rejection.
  opener.fail_with("no file manager");
  Reply failed = call("backup_open", R"({"id": 1, "remote": false})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "no file manager");
}

// Only the shape is checked, since suggestions depend on the machine; each suggested folder must
// be an existing directory.
TEST_F(BackupCommandsTest, SuggestionsRecord) {
  Reply reply = call("backup_suggestions", "{}");
  ASSERT_TRUE(reply.ok);
  ASSERT_TRUE(reply.value["folders"].is_array());
  ASSERT_TRUE(reply.value["bases"].is_array());
  for (const Json& folder : reply.value["folders"]) {
    EXPECT_TRUE(fs::is_directory(folder["path"].get<std::string>()));
  }
}

// The list of bases is read beside the serial commands, never in their queue.
TEST_F(BackupCommandsTest, SuggestionsDoNotWaitForASlowSerialCommand) {
  // The slow Sync command blocks until release is set. If suggestions queued behind it, the
  // 10-second wait would time out.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  dispatcher.add({"slow", {}, Runs::Sync, [released](const Args&) {
                    released.wait();
                    return CommandResult(nullptr);
                  }});
  std::promise<Reply> slow_reply;
  dispatcher.call("slow", Json::object(), [&](Reply r) { slow_reply.set_value(std::move(r)); });
  std::promise<Reply> suggestions;
  dispatcher.call("backup_suggestions", Json::object(),
                  [&](Reply r) { suggestions.set_value(std::move(r)); });
  auto reply = suggestions.get_future();
  const bool answered = reply.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The release comes before the expectations, so the slow command ends and the dispatcher can
  // finish even when the test fails.
  release.set_value();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(reply.get().ok);
  EXPECT_TRUE(slow_reply.get_future().get().ok);
}

// Start-up starts the backup thread with the engine: a folder added after sign-in is copied.
class BackupThreadFromStartUp : public testing::SignInTest {};

TEST_F(BackupThreadFromStartUp, AddedFolderIsCopied) {
  // After sign-in the device name is stored; it becomes a folder in the copy's path on the disk.
  ASSERT_TRUE(login(app, {disk->url(), "alice@example.com", "alice-pass", {}}, "pc"));
  ASSERT_TRUE(app.services->state_db().settings().set(store::kDeviceKey, "ноутбук"));
  start_engine(app);
  const fs::path source = temp / "Проекты";
  fs::create_directories(source);
  std::ofstream(source / "план.txt") << "план";
  ASSERT_TRUE(backup_add(*app.backup, {source.string(), "folder", std::nullopt}));

  const devdisk::Tree personal = devdisk::Tree::personal(alice);
  // The expected copy path is a fixed top folder, then the device name, the source folder's name
  // and the file.
  const std::string copy = "Резервные копии компьютеров/ноутбук/Проекты/план.txt";
  // Polls up to 1000 times, 10 ms apart (about 10 seconds), for the backup thread to upload the
  // file.
  for (int i = 0; i < 1000 && !disk->find_path(personal, copy).value(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto node = disk->find_path(personal, copy).value();
  ASSERT_TRUE(node);
  EXPECT_EQ(disk->content(node->id).value(), "план");
}

}  // namespace
}  // namespace ostrel::lib
