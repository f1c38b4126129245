// A real older build, unpacked in a temporary folder as from the .tar.gz, updates itself from
// a signed package of a newer build and comes back as that build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "lib/control_socket.h"
#include "signing.h"
#include "support/temp_dir.h"
#include "update_server.h"
#include "updates/manifest.h"
#include "updates/manifest_updater.h"

extern char** environ;

namespace ostrel::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::run_ok;

// One headless program, ended with SIGTERM (then SIGKILL) when the test is done.
class Running {
 public:
  Running(const fs::path& program, const std::vector<std::string>& env, const fs::path& log) {
    std::vector<std::string> args{program.string(), "--headless"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (auto& entry : env_copy) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) pid_ = -1;
  }
  ~Running() {
    if (!alive()) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(50ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  pid_t pid() const { return pid_; }
  bool alive() {
    if (pid_ > 0 && !ended_ && waitpid(pid_, nullptr, WNOHANG) == pid_) ended_ = true;
    return pid_ > 0 && !ended_;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// The files of the unpacked archive for `program`: the program and its menu entry.
void lay_out(const fs::path& top, const fs::path& program, const std::string& entry) {
  fs::create_directories(top / "bin");
  fs::create_directories(top / "share/applications");
  // Without debug information: the package stays small, the program is the same.
  run_ok({"strip", "--strip-debug", "-o", (top / "bin/ostrel").string(), program.string()});
  testing::write_file(top / "share/applications/ru.ostrel.desktop.desktop", entry);
}

TEST(ArchiveRestartTest, AnOlderBuildUpdatesItselfAndRunsAsTheNewerOne) {
  ostrel::testing::TempDir temp;
  const fs::path installed = temp / "apps/ostrel";
  lay_out(installed, OSTREL_UPDATE_OLD_PROGRAM, "old entry");
  const fs::path release = temp / "release";
  lay_out(release / "ostrel", OSTREL_UPDATE_NEW_PROGRAM, "new entry");
  run_ok({"tar", "-czf", (temp / "release.tar.gz").string(), "-C", release.string(), "ostrel"});
  const std::string package = read_file(temp / "release.tar.gz");

  testing::SigningKey signer(temp.path(), "release");
  testing::UpdateServer server;
  server.put_package("ostrel.tar.gz", package);
  server.set_manifest(
      Json{{"version", OSTREL_NEXT_VERSION},
           {"platforms",
            {{this_platform() + "-archive",
              {{"url", server.package_url("ostrel.tar.gz")},
               {"signature",
                testing::base64(signer.sign(
                    package, false, release_comment(OSTREL_NEXT_VERSION, this_platform())))}}}}}}
          .dump());

  const fs::path runtime = temp / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!text.starts_with("XDG_") && !text.starts_with("DBUS_") && !text.starts_with("HOME=") &&
        !text.starts_with("DISPLAY=")) {
      env.emplace_back(text);
    }
  }
  for (const std::string& entry :
       {"HOME=" + (temp / "home").string(), "XDG_DATA_HOME=" + (temp / "data").string(),
        "XDG_RUNTIME_DIR=" + runtime.string(),
        // No password store: the program starts signed out, its engine quiet.
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (temp / "no-bus").string(),
        "OSTREL_TEST_UPDATE_ENDPOINT=" + server.endpoint(),
        "OSTREL_TEST_UPDATE_KEY=" + signer.public_key()}) {
    env.push_back(entry);
  }

  const fs::path log = temp / "program.log";
  Running program(installed / "bin/ostrel", env, log);
  ASSERT_GT(program.pid(), 0);
  const std::string socket = (runtime / "ostrel/control.sock").string();
  // The first check comes 20 s after the start; the update is installed at once (nothing
  // syncs while signed out) and the program starts again in the same process.
  std::optional<Json> record;
  for (auto end = std::chrono::steady_clock::now() + 120s;
       std::chrono::steady_clock::now() < end && program.alive();
       std::this_thread::sleep_for(200ms)) {
    auto client = lib::ControlClient::connect(socket);
    if (!client) continue;
    auto reply = client->request(Json{{"cmd", "update_state"}, {"args", Json::object()}});
    if (!reply || !reply->contains("ok")) continue;
    record = (*reply)["ok"];
    if ((*record)["current"] == OSTREL_NEXT_VERSION) break;
  }
  ASSERT_TRUE(record) << read_file(log);
  EXPECT_EQ((*record)["current"], OSTREL_NEXT_VERSION) << record->dump() << "\n" << read_file(log);
  EXPECT_EQ((*record)["available"], nullptr) << "the new program starts with a fresh record";
  ASSERT_TRUE(program.alive()) << read_file(log);

  // The same process, now running the new file; the files were replaced in place.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(program.pid()) + "/exe"),
            installed / "bin/ostrel");
  EXPECT_EQ(read_file(installed / "bin/ostrel"), read_file(release / "ostrel/bin/ostrel"));
  EXPECT_EQ(read_file(installed / "share/applications/ru.ostrel.desktop.desktop"), "new entry");
  EXPECT_FALSE(fs::exists(installed / ".ostrel-update"));
  EXPECT_EQ(server.package_requests(), 1);
}

}  // namespace
}  // namespace ostrel::updates
