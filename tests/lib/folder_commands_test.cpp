#include "lib/folder_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "lib/command_table.h"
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

  const std::string typed = "  " + (temp / "link" / "." / "sync").string() + "\t ";
  ASSERT_EQ(set_folder(app, typed), CommandResult(Json(nullptr)));

  const std::string canonical = (temp / "real" / "sync").string();
  EXPECT_TRUE(fs::is_directory(canonical));
  EXPECT_EQ(app.shared->state_db().get_setting(store::kFolderKey), canonical);
  EXPECT_FALSE(app.shared->paused);
  const auto status = app.shared->status();
  EXPECT_EQ(status.state, "syncing");
  EXPECT_EQ(status.message, "Синхронизация");
  EXPECT_EQ(status.folder, canonical);
  ASSERT_EQ(events.payloads("status").size(), 1u);
  EXPECT_EQ(events.payloads("status")[0]["folder"], canonical);
  EXPECT_EQ(app.engine_wake.drain(), 1u);
}

TEST_F(FolderCommandsTest, OnlyAnotherFolderResetsTheSyncState) {
  const std::string first = (temp / "first").string();
  ASSERT_TRUE(set_folder(app, first));
  ASSERT_TRUE(app.shared->state_db().write_tree({}, 42));

  ASSERT_TRUE(set_folder(app, first + "/"));
  EXPECT_EQ(app.shared->state_db().read_cursor(), 42);

  ASSERT_TRUE(set_folder(app, (temp / "second").string()));
  EXPECT_EQ(app.shared->state_db().read_cursor(), 0);
}

TEST_F(FolderCommandsTest, PathBelowARegularFileFailsAndChangesNothing) {
  const std::string first = (temp / "first").string();
  ASSERT_TRUE(set_folder(app, first));
  ASSERT_TRUE(app.shared->state_db().write_tree({}, 42));
  app.shared->paused = true;
  std::ofstream(temp / "file") << "x";
  const size_t status_events = events.payloads("status").size();

  auto result = set_folder(app, (temp / "file" / "sync").string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Не удалось создать папку: Not a directory");
  EXPECT_EQ(app.shared->state_db().get_setting(store::kFolderKey), first);
  EXPECT_EQ(app.shared->state_db().read_cursor(), 42);
  EXPECT_TRUE(app.shared->paused);
  EXPECT_EQ(events.payloads("status").size(), status_events);
}

TEST_F(FolderCommandsTest, DefaultFolderFollowsHome) {
  CommandDispatcher dispatcher(1);
  register_commands(dispatcher, app, opener);
  const char* saved = std::getenv("HOME");
  const std::string saved_home = saved ? saved : "";

  setenv("HOME", "/home/анна", 1);
  EXPECT_EQ(dispatcher.call_and_wait("default_folder", Json::object()).value, "/home/анна/Ostrel");
  unsetenv("HOME");
  EXPECT_EQ(dispatcher.call_and_wait("default_folder", Json::object()).value, "./Ostrel");

  if (saved) setenv("HOME", saved_home.c_str(), 1);
  EXPECT_FALSE(fs::exists("./Ostrel"));
}

TEST_F(FolderCommandsTest, OpenFolderNeedsAFolderAndReportsTheOpenersError) {
  EXPECT_EQ(open_folder(app, opener), testing::rejected("Папка не выбрана"));
  EXPECT_TRUE(opener.opened().empty());

  const std::string folder = (temp / "sync").string();
  ASSERT_TRUE(set_folder(app, folder));
  EXPECT_EQ(open_folder(app, opener), CommandResult(Json(nullptr)));
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"path:" + folder});

  opener.fail_with("no file manager");
  EXPECT_EQ(open_folder(app, opener), testing::rejected("no file manager"));
}

TEST_F(FolderCommandsTest, OpenWebJoinsServerAndPage) {
  ASSERT_TRUE(open_web(app, opener, std::nullopt));
  ASSERT_TRUE(app.shared->state_db().set_setting(store::kServerKey, "https://disk.example.com"));
  ASSERT_TRUE(open_web(app, opener, "///files/3"));
  ASSERT_TRUE(open_web(app, opener, "vault"));
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{"uri:https://disk.ostrel.ru/",
                                                       "uri:https://disk.example.com/files/3",
                                                       "uri:https://disk.example.com/vault"}));
  opener.fail_with("no browser");
  EXPECT_EQ(open_web(app, opener, "login"), testing::rejected("no browser"));
}

}  // namespace
}  // namespace ostrel::lib
