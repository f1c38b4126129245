#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_fixture.h"
#include "lib/app_state.h"
#include "lib/command_table.h"
#include "store/settings_keys.h"
#include "support/other_user.h"

namespace ostrel::lib {
namespace {

namespace fs = std::filesystem;

class StartupTest : public testing::AppTest {
 protected:
  // Stores settings in a state.db as an earlier run would have.
  void seed(std::initializer_list<std::pair<const char*, const char*>> settings) {
    fs::create_directories(data_dir());
    auto db = store::StateDatabase::open(data_dir() + "/state.db").value();
    for (const auto& [key, value] : settings) ASSERT_TRUE(db->settings().set(key, value));
  }
};

TEST_F(StartupTest, InitialStateFollowsTokenAndFolder) {
  struct Case {
    bool token;
    bool folder;
    const char* state;
  };
  for (const Case c :
       {Case{false, true, "login"}, Case{true, false, "setup"}, Case{true, true, "syncing"}}) {
    auto status =
        initial_status(c.token, "https://s",
                       c.folder ? std::optional<std::string>("/f") : std::nullopt, "e@x", "E");
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.message, "");
    EXPECT_EQ(status.detail, "");
    EXPECT_EQ(status.last_sync, std::nullopt);
    EXPECT_TRUE(status.pending.empty());
    EXPECT_EQ(status.company, std::nullopt);
  }
}

TEST_F(StartupTest, FreshStartHasNoTokenAndTheDefaultServer) {
  start();
  EXPECT_TRUE(fs::exists(data_dir() + "/state.db"));
  EXPECT_TRUE(fs::exists(data_dir() + "/company.db"));
  const auto status = app.shared->status();
  EXPECT_EQ(status.state, "login");
  EXPECT_EQ(status.server, "https://disk.ostrel.ru");
  EXPECT_FALSE(app.services->current_client().signed_in());
  EXPECT_FALSE(app.safe->is_open());
  EXPECT_EQ(app.updates->record().to_json(),
            Json::parse(R"({"current": "0.4.1", "available": null, "ready": false,
                            "installing": false, "error": "", "manual": false})"));
}

TEST_F(StartupTest, StoredTokenSignsInWithTheStoredSettings) {
  seed({{store::kServerKey, "https://disk.example.com"},
        {store::kFolderKey, "/home/u/Ostrel"},
        {store::kEmailKey, "u@example.com"},
        {store::kNameKey, "U"}});
  passwords.set_secret("token");
  start();
  const auto status = app.shared->status();
  EXPECT_EQ(status.state, "syncing");
  EXPECT_EQ(status.server, "https://disk.example.com");
  EXPECT_EQ(status.folder, "/home/u/Ostrel");
  EXPECT_EQ(status.email, "u@example.com");
  EXPECT_EQ(status.name, "U");
  auto client = app.services->current_client().clone();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->server(), "https://disk.example.com");
}

TEST_F(StartupTest, TheClientBuiltAtStartCanBeCancelled) {
  passwords.set_secret("token");
  start();
  cancel_transfers(app);
  auto client = app.services->current_client().clone();
  ASSERT_TRUE(client);
  auto reply = client->send(client->request(api::Method::Get, "/devices"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), api::ApiError::network(std::string(api::kCancelledText)));
}

TEST_F(StartupTest, UnreachableStoreMeansSignedOut) {
  seed({{store::kFolderKey, "/home/u/Ostrel"}});
  passwords.set_secret("token");
  passwords.fail_with(platform::PasswordStoreError::unreachable("no bus"));
  start();
  EXPECT_EQ(app.shared->status().state, "login");
  EXPECT_FALSE(app.services->current_client().signed_in());
}

TEST_F(StartupTest, RemovesTheScratchFolderLeftByAnEarlierRun) {
  fs::create_directories(data_dir() + "/backup-tmp/snap/deep");
  std::ofstream(data_dir() + "/backup-tmp/snap/deep/f") << "x";
  start();
  EXPECT_FALSE(fs::exists(data_dir() + "/backup-tmp"));
  EXPECT_EQ(app.backup->scratch_dir(), data_dir() + "/backup-tmp");
}

TEST_F(StartupTest, FailsWhenTheDataFolderCannotBeMade) {
  std::ofstream(temp / "data") << "a file where the folder should be";
  auto started = start_up(data_dir(), deps());
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().text.find(data_dir()), std::string::npos);
}

// Every folder and file below `root` (not following links) whose mode lets anyone but the user
// in, as "path mode".
std::vector<std::string> open_to_others(const fs::path& root) {
  std::vector<std::string> open;
  struct stat info {};
  if (::stat(root.c_str(), &info) == 0 && (info.st_mode & 077) != 0) open.push_back(".");
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_symlink()) continue;
    if (::lstat(it->path().c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
      open.push_back(
          fmt::format("{} {:o}", fs::relative(it->path(), root).string(), info.st_mode & 07777));
    }
  }
  return open;
}

// What an earlier release left in the data folder, open to everyone, and a link out of it.
void leave_wide_data_folder(const fs::path& data, const fs::path& outside) {
  fs::create_directories(data / "webview" / "localstorage");
  fs::create_directories(data / "update");
  ASSERT_TRUE(store::StateDatabase::open((data / "state.db").string()));
  for (const char* name : {"instance.lock", "webview/localstorage/ostrel.localstorage",
                           "update/ostrel-update.package"}) {
    std::ofstream(data / name) << "secret";
  }
  std::ofstream(outside) << "not ours to change";
  fs::create_symlink(outside, data / "link-out");
  // As an earlier release made them under the umask 000.
  constexpr auto kFile = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.is_symlink()) continue;
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : kFile);
  }
  fs::permissions(data, fs::perms::all);
  fs::permissions(outside, kFile);
}

TEST_F(StartupTest, TheDataFolderAndEverythingInItAreTheUsersAloneWhateverTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(fmt::format("umask {:03o}, {}", mask,
                               earlier ? "folder left open by an earlier release" : "fresh"));
      const fs::path data = temp / fmt::format("data-{:o}-{}", mask, earlier) / "share" / "app";
      const fs::path outside = temp / fmt::format("outside-{:o}-{}", mask, earlier);
      if (earlier) leave_wide_data_folder(data, outside);
      {
        ostrel::testing::UmaskFor umask(mask);
        auto started = start_up(data.string(), deps());
        ASSERT_TRUE(started) << started.error().text;
        app = std::move(*started);
      }
      // Writing makes both files' write-ahead logs.
      ASSERT_TRUE(app.services->state_db().settings().set(store::kEmailKey, "u@example.com"));
      ASSERT_TRUE(app.services->company_db().settings().set(store::kScopeKey, "company:1"));
      for (const char* name : {"state.db", "state.db-wal", "state.db-shm", "company.db",
                               "company.db-wal", "company.db-shm"}) {
        EXPECT_EQ(ostrel::testing::mode_of(data / name), "600") << name;
      }
      EXPECT_EQ(ostrel::testing::mode_of(data), "700");
      if (!earlier) {
        EXPECT_EQ(ostrel::testing::mode_of(data.parent_path()), "700");
      }
      EXPECT_EQ(open_to_others(data), std::vector<std::string>{});
      if (earlier) {
        EXPECT_EQ(ostrel::testing::mode_of(data / "webview"), "700");
        EXPECT_EQ(ostrel::testing::mode_of(data / "update" / "ostrel-update.package"), "600");
        EXPECT_EQ(ostrel::testing::mode_of(outside), "666") << "a link was followed";
      }
      app = AppState{};
    }
  }
}

TEST_F(StartupTest, AnotherUserCanNeitherListNorReadTheDataFolder) {
  if (!ostrel::testing::can_act_as_other_user()) GTEST_SKIP() << "needs root to become nobody";
  fs::permissions(temp.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  {
    ostrel::testing::UmaskFor umask(022);
    start();
  }
  ASSERT_TRUE(app.services->state_db().settings().set(store::kEmailKey, "u@example.com"));
  const std::string data = data_dir();
  EXPECT_EQ(ostrel::testing::errno_as_other_user(
                [&] { return ::open(data.c_str(), O_RDONLY | O_DIRECTORY); }),
            EACCES);
  for (const char* name : {"state.db", "state.db-wal", "company.db"}) {
    const std::string file = data + "/" + name;
    EXPECT_EQ(ostrel::testing::errno_as_other_user([&] { return ::open(file.c_str(), O_RDONLY); }),
              EACCES)
        << name;
  }
  // The folder itself, opened to the path, still keeps the files closed.
  fs::permissions(data, fs::perms::all);
  const std::string state = data + "/state.db";
  EXPECT_EQ(ostrel::testing::errno_as_other_user([&] { return ::open(state.c_str(), O_RDONLY); }),
            EACCES);
}

// Left by a start with sudo, say: such a folder is neither used nor taken over.
TEST_F(StartupTest, ADataFolderOfAnotherUserIsRefusedWithAClearText) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  const std::string data = (temp / "theirs").string();
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  const auto refused = make_data_dir_private(data);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, data + ": папка принадлежит другому пользователю");
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
}

TEST_F(StartupTest, CommandTableChecksTheSignInArguments) {
  start();
  CommandDispatcher dispatcher(1);
  register_commands(dispatcher, app, opener, autostart);
  for (const char* name : {"state", "login", "logout", "submit_factor", "cancel_confirmation",
                           "default_folder", "set_folder", "open_folder", "open_web"}) {
    EXPECT_TRUE(dispatcher.has(name)) << name;
  }
  // totp is "string or null": a number is refused before the command runs.
  auto refused = dispatcher.call_and_wait(
      "login", Json::parse(R"({"server": "x", "email": "e", "password": "p", "totp": 123456})"));
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find("totp"), std::string::npos);
  // With totp null the command itself runs (and refuses the address).
  auto ran = dispatcher.call_and_wait(
      "login", Json::parse(R"({"server": "x", "email": "e", "password": "p", "totp": null})"));
  EXPECT_FALSE(ran.ok);
  EXPECT_EQ(ran.value, "Адрес диска должен начинаться с https://");

  auto status = dispatcher.call_and_wait("state", Json::object());
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value, app.shared->status().to_json());
}

}  // namespace
}  // namespace ostrel::lib
