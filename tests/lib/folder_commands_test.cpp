/*
 * Tests the folder commands on a started app fixture. set_folder trims the typed path, resolves it
 * to a canonical path and creates the folder. It then stores the path, clears a pause, wakes the
 * engine once and emits one status event, and it resets the stored sync state only when the folder
 * really differs. open_folder, open_web, activity, default_folder and show_window are called
 * directly or through a CommandDispatcher filled by register_commands. Every path-taking command
 * refuses an argument holding a NUL before changing anything. Two SignInTest fixtures hold a sync
 * cycle inside a delayed fake-server request, to show that a folder change or a logout stops the
 * cycle and waits for it while other commands are still answered.
 */
#include "lib/folder_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sqlite3.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "app_fixture.h"
#include "engine/sync_loop.h"
#include "lib/command_table.h"
#include "lib/sign_in.h"
#include "store/settings_keys.h"

namespace ostrel::lib {
namespace {

namespace fs = std::filesystem;

class FolderCommandsTest : public testing::AppTest {
 protected:
  void SetUp() override { start(); }
};

TEST_F(FolderCommandsTest, SetFolderStoresTheTrimmedCanonicalPathAndResumes) {
  fs::create_directories(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  app.shared->paused = true;

  // The spaces and the tab are trimmed, and link/./sync resolves through the symlink to real/sync,
  // which set_folder creates.
  const std::string typed = "  " + (temp / "link" / "." / "sync").string() + "\t ";
  // Success is a result holding a JSON null.
  ASSERT_EQ(set_folder(*app.shared, typed), CommandResult(Json(nullptr)));

  const std::string canonical = (temp / "real" / "sync").string();
  EXPECT_TRUE(fs::is_directory(canonical));
  EXPECT_EQ(app.services->state_db().settings().get(store::kFolderKey), canonical);
  // Choosing a folder clears the pause set above.
  EXPECT_FALSE(app.shared->paused);
  const auto status = app.shared->status();
  EXPECT_EQ(status.state, "syncing");
  EXPECT_EQ(status.message, "Синхронизация");
  EXPECT_EQ(status.folder, canonical);
  // Exactly one status event is sent, it carries the new folder, and the engine gets exactly one
  // wake request.
  ASSERT_EQ(events.payloads("status").size(), 1u);
  EXPECT_EQ(events.payloads("status")[0]["folder"], canonical);
  EXPECT_EQ(app.engine_wake.drain(), 1u);
}

TEST_F(FolderCommandsTest, OnlyAnotherFolderResetsTheSyncState) {
  const std::string first = (temp / "first").string();
  ASSERT_TRUE(set_folder(*app.shared, first));
  // Writing a tree with cursor 42 gives a mark that shows whether the sync state was reset.
  ASSERT_TRUE(app.services->state_db().tree().write_tree({}, 42));

  // The same folder with a trailing slash counts as unchanged, so the cursor stays 42. A different
  // folder brings it back to 0.
  ASSERT_TRUE(set_folder(*app.shared, first + "/"));
  EXPECT_EQ(app.services->state_db().settings().read_cursor(), 42);

  ASSERT_TRUE(set_folder(*app.shared, (temp / "second").string()));
  EXPECT_EQ(app.services->state_db().settings().read_cursor(), 0);
}

TEST_F(FolderCommandsTest, PathBelowARegularFileFailsAndChangesNothing) {
  const std::string first = (temp / "first").string();
  ASSERT_TRUE(set_folder(*app.shared, first));
  ASSERT_TRUE(app.services->state_db().tree().write_tree({}, 42));
  app.shared->paused = true;
  // A regular file at temp/file makes creating temp/file/sync fail with "Not a directory".
  std::ofstream(temp / "file") << "x";
  const size_t status_events = events.payloads("status").size();

  auto result = set_folder(*app.shared, (temp / "file" / "sync").string());
  ASSERT_FALSE(result);
  // The error joins a fixed prefix with the system's message.
  EXPECT_EQ(result.error(), "Не удалось создать папку: Not a directory");
  EXPECT_EQ(app.services->state_db().settings().get(store::kFolderKey), first);
  EXPECT_EQ(app.services->state_db().settings().read_cursor(), 42);
  EXPECT_TRUE(app.shared->paused);
  // After the failure, the folder, the cursor, the pause and the number of status events are all
  // as they were.
  EXPECT_EQ(events.payloads("status").size(), status_events);
}

TEST_F(FolderCommandsTest, DefaultFolderFollowsHome) {
  CommandDispatcher dispatcher(1);
  register_commands(dispatcher, app, opener, autostart);
  const char* saved = std::getenv("HOME");
  const std::string saved_home = saved ? saved : "";

  setenv("HOME", "/home/анна", 1);
  // default_folder appends Ostrel to HOME, and falls back to the current directory when HOME is
  // unset.
  EXPECT_EQ(dispatcher.call_and_wait("default_folder", Json::object()).value, "/home/анна/Ostrel");
  unsetenv("HOME");
  EXPECT_EQ(dispatcher.call_and_wait("default_folder", Json::object()).value, "./Ostrel");

  // HOME is restored only if it was set before. Otherwise it stays unset.
  if (saved) setenv("HOME", saved_home.c_str(), 1);
  // default_folder only reports a path and must not create the folder.
  EXPECT_FALSE(fs::exists("./Ostrel"));
}

// A C string ends at a NUL; a path argument holding one would be cut short further down.
TEST_F(FolderCommandsTest, APathArgumentWithANulIsRefusedBeforeAnythingChanges) {
  CommandDispatcher dispatcher(1);
  register_commands(dispatcher, app, opener, autostart);
  const std::string kept = (temp / "kept").string();
  ASSERT_TRUE(set_folder(*app.shared, kept));
  ASSERT_TRUE(app.services->state_db().tree().write_tree({}, 42));
  // The explicit length of 14 keeps the NUL and the "/../../../etc" after it. Read as a C string,
  // the path would end at the NUL and name temp/D, which is created just below.
  const std::string cut = (temp / "D").string() + std::string("\0/../../../etc", 14);
  fs::create_directories(temp / "D");

  struct Case {
    const char* cmd;
    Json args;
    const char* argument;
  };
  // Each path-taking command gets the NUL path in the argument named in the third field. In a
  // list, the bad path may follow a valid one, as with safe_upload.
  const Case cases[] = {
      {"set_folder", {{"folder", cut}}, "folder"},
      {"backup_add", {{"path", cut}, {"kind", "folder"}, {"name", nullptr}}, "path"},
      {"safe_upload", {{"folderId", 1}, {"paths", Json::array({kept, cut})}}, "paths"},
      {"safe_download",
       {{"nodeId", 1}, {"name", "a.txt"}, {"storedSize", 10}, {"folder", cut}},
       "folder"},
      {"restore", {{"paths", Json::array({cut})}}, "paths"},
      {"delete_remote", {{"paths", Json::array({cut})}}, "paths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    Reply reply = dispatcher.call_and_wait(c.cmd, c.args);
    ASSERT_FALSE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value,
              fmt::format("Команда {}: аргумент {} должен быть: {}", c.cmd, c.argument,
                          c.argument == std::string("paths") ? "список путей без нулевых символов"
                                                             : "путь без нулевых символов"));
  }
  // After all six refusals, the folder, the cursor and the empty list of backup sources are
  // untouched.
  EXPECT_EQ(app.services->state_db().settings().get(store::kFolderKey), kept);
  EXPECT_EQ(app.services->state_db().settings().read_cursor(), 42);
  EXPECT_EQ(app.services->state_db().backup().list_sources().value().size(), 0u);
}

TEST_F(FolderCommandsTest, OpenFolderNeedsAFolderAndReportsTheOpenersError) {
  // With no folder set, open_folder refuses and opens nothing.
  EXPECT_EQ(open_folder(*app.services, opener), testing::rejected("Папка не выбрана"));
  EXPECT_TRUE(opener.opened().empty());

  const std::string folder = (temp / "sync").string();
  ASSERT_TRUE(set_folder(*app.shared, folder));
  EXPECT_EQ(open_folder(*app.services, opener), CommandResult(Json(nullptr)));
  // The opener records each request as "path:" followed by the path.
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"path:" + folder});

  opener.fail_with("no file manager");
  // The opener's own error text comes back as the rejection.
  EXPECT_EQ(open_folder(*app.services, opener), testing::rejected("no file manager"));
}

TEST_F(FolderCommandsTest, OpenFolderOfAnItemShowsTheNearestFolderStillHoldingIt) {
  const fs::path folder = temp / "sync";
  ASSERT_TRUE(set_folder(*app.shared, folder.string()));
  fs::create_directories(folder / "docs" / "sub");
  fs::create_directories(temp / "elsewhere" / "inside");
  fs::create_directory_symlink(temp / "elsewhere", folder / "link");
  CommandDispatcher dispatcher(1);
  register_commands(dispatcher, app, opener, autostart);

  struct Case {
    const char* item;
    fs::path shown;  // empty: refused
  };
  // A relative item path opens the deepest existing directory that holds it, and the walk never
  // follows a link. Paths that climb out, contain empty components, are absolute or are empty are
  // refused.
  const Case cases[] = {
      {"docs/sub/a.txt", folder / "docs" / "sub"},
      {"docs/gone/a.txt", folder / "docs"},  // moved away since
      {"top.txt", folder},
      {"link/inside/x.txt", folder},  // never through a link
      {"docs/sub", folder / "docs"},
      {"../x.txt", {}},
      {"docs/../../x.txt", {}},
      {"docs//a.txt", {}},
      {"/etc/passwd", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::size_t before = opener.opened().size();
    const Reply reply = dispatcher.call_and_wait("open_folder", Json{{"path", c.item}});
    // A refused item gets the fixed error text and adds nothing to the opener's list.
    if (c.shown.empty()) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.value, "Нет такого пути в папке синхронизации");
      EXPECT_EQ(opener.opened().size(), before);
    } else {
      EXPECT_TRUE(reply.ok) << reply.value;
      ASSERT_EQ(opener.opened().size(), before + 1);
      EXPECT_EQ(opener.opened().back(), "path:" + c.shown.string());
    }
  }
  // Without a path, or a null one: the sync folder.
  EXPECT_TRUE(dispatcher.call_and_wait("open_folder", Json{{"path", nullptr}}).ok);
  EXPECT_EQ(opener.opened().back(), "path:" + folder.string());
}

TEST_F(FolderCommandsTest, ActivityListsWhatWasDoneNewestFirst) {
  CommandDispatcher dispatcher(1);
  register_commands(dispatcher, app, opener, autostart);
  // With no records, the reply is an empty array.
  EXPECT_EQ(dispatcher.call_and_wait("activity", Json::object()).value, Json::array());

  using store::ActivityDirection;
  using store::ActivityKind;
  // Three records with times 100, 101 and 102. The reply orders them by time from newest to
  // oldest, with the kind and the direction written as strings.
  ASSERT_TRUE(app.services->state_db().activity().add(std::vector<store::ActivityRecord>{
      {"a.txt", ActivityKind::uploaded, ActivityDirection::to_disk, 100},
      {"Файлы компании/b.txt", ActivityKind::trashed, ActivityDirection::to_computer, 101},
      {"c (копия).txt", ActivityKind::conflict_copy, ActivityDirection::local, 102}}));
  const Reply reply = dispatcher.call_and_wait("activity", Json::object());
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, Json::parse(R"([
      {"path": "c (копия).txt", "kind": "conflict_copy", "direction": "local", "time": 102},
      {"path": "Файлы компании/b.txt", "kind": "trashed", "direction": "to_computer", "time": 101},
      {"path": "a.txt", "kind": "uploaded", "direction": "to_disk", "time": 100}])"));
}

TEST_F(FolderCommandsTest, OpenWebJoinsServerAndPage) {
  // With no server stored, open_web opens the root of the built-in default server.
  ASSERT_TRUE(open_web(*app.services, opener, std::nullopt));
  ASSERT_TRUE(
      app.services->state_db().settings().set(store::kServerKey, "https://disk.example.com"));
  // Leading slashes on the page collapse into the single slash after the server, and a page with
  // no slash gets one.
  ASSERT_TRUE(open_web(*app.services, opener, "///files/3"));
  ASSERT_TRUE(open_web(*app.services, opener, "vault"));
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{"uri:https://disk.ostrel.ru/",
                                                       "uri:https://disk.example.com/files/3",
                                                       "uri:https://disk.example.com/vault"}));
  opener.fail_with("no browser");
  EXPECT_EQ(open_web(*app.services, opener, "login"), testing::rejected("no browser"));
}

// Another folder while a cycle is still working on the old one: the cycle is stopped and waited
// for, so nothing of it lands in the new folder's state, and both trees start afresh.
class FolderChangeDuringACycle : public testing::SignInTest {};

TEST_F(FolderChangeDuringACycle, NothingOfTheOldCycleLandsInTheNewState) {
  ASSERT_TRUE(login(app, {disk->url(), "alice@example.com", "alice-pass", {}}, "pc"));
  const std::string first = (temp / "first").string();
  ASSERT_TRUE(set_folder(*app.shared, first));
  const devdisk::Tree personal = devdisk::Tree::personal(alice);
  // A file of 200 000 bytes makes the cycle download it, which runs into the delayed download
  // rule.
  ASSERT_TRUE(disk->put_file(personal, std::nullopt, "a.txt", std::string(200'000, 'a')));
  const store::Entry company_entry{.node_id = 7, .kind = NodeKind::folder};
  ASSERT_TRUE(app.services->company_db().tree().put_entry("Общие", company_entry));

  std::thread change;
  std::atomic<bool> changed = false;
  // While the download request is held, the hook starts set_folder on another thread and then
  // waits up to 100 times 20 ms for it to finish.
  disk->add_fault({.method = "GET",
                   .path_glob = "/api/v1/nodes/*/download",
                   .action = devdisk::FaultRule::Action::delay,
                   .on_match = [&] {
                     change = std::thread([&] {
                       EXPECT_TRUE(set_folder(*app.shared, (temp / "second").string()));
                       changed = true;
                     });
                     // Long enough for a change that does not wait to be done.
                     for (int i = 0; i < 100 && !changed; ++i) {
                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                     }
                   }});
  // The cycle runs on this thread. change is started from inside the hook, so it can be joined
  // only after run_cycle has returned.
  engine::run_cycle(*app.shared, true);
  change.join();

  EXPECT_EQ(app.services->state_db().settings().get(store::kFolderKey), (temp / "second").string());
  // Both the personal tree and the company tree are empty and the cursor is 0, so nothing the old
  // cycle fetched was kept after the change.
  EXPECT_TRUE(load_entries(app.services->state_db().tree()).value().empty());
  EXPECT_TRUE(load_entries(app.services->company_db().tree()).value().empty());
  EXPECT_EQ(app.services->state_db().settings().read_cursor(), 0);
  // The new folder leaves the status at syncing.
  EXPECT_EQ(app.shared->status().state, "syncing");
}

// A command that has to wait for the running cycle (another folder, signing out) asks it to stop
// and answers once it has; meanwhile the other commands are answered. The cycle here is held
// inside its first feed request until the test lets it go, so a command thread that waits for the
// cycle shows as a `state` that gets no answer (the guard fails rather than hangs).
class CommandsDuringACycle : public testing::SignInTest {};

TEST_F(CommandsDuringACycle, OneThatWaitsForTheCycleHoldsUpNoOther) {
  const std::string first = (temp / "first").string();
  const std::string second = (temp / "second").string();
  struct Case {
    const char* cmd;
    Json args;
    std::optional<std::string> folder_after;
  };
  // After set_folder, the new folder is stored. After logout, no folder setting is left at all.
  const Case cases[] = {
      {"set_folder", {{"folder", second}}, second},
      {"logout", Json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    ASSERT_TRUE(login(app, {disk->url(), "alice@example.com", "alice-pass", {}}, "pc"));
    ASSERT_TRUE(set_folder(*app.shared, first));
    // A stored entry shows afterwards whether the tree was cleared.
    ASSERT_TRUE(app.services->state_db().tree().put_entry(
        "old.txt", {.node_id = 3, .kind = NodeKind::file, .sha256 = "ab", .size = 1}));
    CommandDispatcher dispatcher(1);
    register_commands(dispatcher, app, opener, autostart);

    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The rule from the previous case is removed before a new one holds the feed request.
    disk->clear_faults();
    disk->add_fault({.method = "GET",
                     .path_glob = "/api/v1/sync/changes",
                     .action = devdisk::FaultRule::Action::delay,
                     .on_match = [&, released] {
                       entered.set_value();
                       released.wait();
                     }});
    std::thread cycle([&] { engine::run_cycle(*app.shared, true); });
    // From here on, the cycle is known to be held inside the feed request.
    entered.get_future().wait();

    std::promise<Reply> waiting;
    dispatcher.call(c.cmd, c.args, [&](Reply reply) { waiting.set_value(std::move(reply)); });
    std::promise<Reply> state_promise;
    dispatcher.call("state", Json::object(),
                    [&](Reply reply) { state_promise.set_value(std::move(reply)); });
    auto waited = waiting.get_future();
    auto state_reply = state_promise.get_future();
    // state must be answered within 20 s even though the cycle is still held, and the waiting
    // command must not have answered yet.
    EXPECT_EQ(state_reply.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "state waited behind " << c.cmd;
    EXPECT_EQ(waited.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << c.cmd << " answered while the cycle still ran";

    // Releasing the hook lets the cycle end, and only then can the waiting command answer.
    release.set_value();
    cycle.join();
    const Reply reply = waited.get();
    EXPECT_TRUE(reply.ok) << reply.value;
    EXPECT_TRUE(state_reply.get().ok);
    EXPECT_EQ(app.services->state_db().settings().get(store::kFolderKey).value(), c.folder_after);
    EXPECT_TRUE(load_entries(app.services->state_db().tree()).value().empty());
    // The status is syncing after a folder change and login after a logout.
    EXPECT_EQ(app.shared->status().state, c.folder_after ? "syncing" : "login");
  }
}

TEST_F(FolderCommandsTest, ASettingThatCannotBeReadResetsNothing) {
  const std::string first = (temp / "first").string();
  ASSERT_TRUE(set_folder(*app.shared, first));
  const store::Entry entry{.node_id = 3, .kind = NodeKind::file, .sha256 = "ab", .size = 1};
  ASSERT_TRUE(app.services->state_db().tree().put_entry("a.txt", entry));

  // Another connection takes the settings table away for a moment.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir() + "/state.db").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(raw, "ALTER TABLE config RENAME TO config_away", nullptr, nullptr, nullptr),
      SQLITE_OK);
  // Even for the same folder, the failed read makes set_folder fail instead of treating the folder
  // as a new one.
  auto result = set_folder(*app.shared, first);
  EXPECT_FALSE(result);
  ASSERT_EQ(
      sqlite3_exec(raw, "ALTER TABLE config_away RENAME TO config", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(raw);

  // The tree entry and the stored folder both survive.
  EXPECT_EQ(load_entries(app.services->state_db().tree()).value().size(), 1u);
  EXPECT_EQ(app.services->state_db().settings().get(store::kFolderKey), first);
}

// The file manager's menu reaches the window through this command; the headless client has none.
TEST_F(FolderCommandsTest, ShowWindowHandsTheRequestToTheWindowAndSaysWhenThereIsNone) {
  // RecordingDoor keeps each request to show the window. Passing it gives the dispatcher a window,
  // while the dispatcher built without it has none.
  testing::RecordingDoor door;
  CommandDispatcher with_window(1);
  register_commands(with_window, app, opener, autostart, &door);
  CommandDispatcher headless(1);
  register_commands(headless, app, opener, autostart);

  EXPECT_TRUE(with_window.call_and_wait("show_window", Json{{"tab", "sync"}}).ok);
  // The sync tab may also carry a confirmDelete list, which reaches the door unchanged.
  EXPECT_TRUE(with_window
                  .call_and_wait("show_window",
                                 Json{{"tab", "sync"}, {"confirmDelete", {"Отчёты/март.xlsx"}}})
                  .ok);
  // An unknown tab is refused and never reaches the door, which is why the door holds only two
  // requests.
  const Reply unknown = with_window.call_and_wait("show_window", Json{{"tab", "settings"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "Нет такой вкладки: settings");
  ASSERT_EQ(door.shown.size(), 2u);
  EXPECT_EQ(door.shown[0].tab, "sync");
  EXPECT_TRUE(door.shown[0].confirm_delete.empty());
  EXPECT_EQ(door.shown[1].confirm_delete, std::vector<std::string>{"Отчёты/март.xlsx"});

  // Without a door, show_window answers with kNoWindowText.
  const Reply none = headless.call_and_wait("show_window", Json{{"tab", "sync"}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value, kNoWindowText);
}

}  // namespace
}  // namespace ostrel::lib
