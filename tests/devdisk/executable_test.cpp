// The ostrel-devdisk program: options, the demo account, start and stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devdisk/fixture.h"

namespace ostrel::devdisk::testing {
namespace {

// A spawned program: pid is -1 when fork failed or the pipe could not be made, and out is the read
// end of its stdout.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

// Starts the program with stdout on a pipe.
Child spawn(std::vector<std::string> args) {
  int fds[2];
  // On pipe failure the default Child, with pid -1, makes the caller's ASSERT_GT stop the test.
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  // In the child, stdout is pointed at the pipe's write end and both original ends are closed.
  // This way only the program's own stdout holds the pipe.
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> argv;
    std::string program = DEVDISK_BINARY;
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    // execv needs the program path as argv[0] and a null end. If it returns, _exit(127) ends the
    // forked copy without running the test process's exit handlers.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent closes its write end first, so fgets sees end of file once the child exits.
  return {pid, ::fdopen(fds[0], "r")};
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Gives the exit code for a normal exit, or -1 when the process was ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DevdiskExecutableTest, DemoStartsServesAndStopsOnSigterm) {
  Child child =
      spawn({"--demo", "--port", "0", "--demo-password", "secret-demo-1", "--admin-token", "tok"});
  ASSERT_GT(child.pid, 0);
  ASSERT_NE(child.out, nullptr);
  std::string output;
  std::string url;
  char line[512];
  while (url.empty() && std::fgets(line, sizeof line, child.out)) {
    output += line;
    std::string text = line;
    // Skips the 13-character prefix and drops the trailing newline. For example, a 40-character
    // line yields characters 13 to 38, 26 of them.
    if (text.rfind("listening on ", 0) == 0) url = text.substr(13, text.size() - 14);
  }
  ASSERT_FALSE(url.empty()) << output;
  EXPECT_NE(output.find("demo@ostrel.local"), std::string::npos) << output;
  EXPECT_NE(output.find("secret-demo-1"), std::string::npos) << output;
  EXPECT_NE(output.find("admin token: tok"), std::string::npos) << output;

  auto signed_in = Http(url).post("/api/v1/devices/login",
                                  {{"email", "demo@ostrel.local"}, {"password", "secret-demo-1"}});
  EXPECT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_EQ(Http(url, "tok").get("/admin/counters").status, 200);

  ::kill(child.pid, SIGTERM);
  // SIGTERM must lead to a normal exit with code 0. Death by the signal would make wait_exit
  // return -1.
  EXPECT_EQ(wait_exit(child.pid), 0);
  std::fclose(child.out);
}

TEST(DevdiskExecutableTest, RefusesOtherHostsAndBadOptions) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--host", "0.0.0.0"}, {"--port", "70000"}, {"--part-size", "0"}, {"--bogus"}}) {
    Child child = spawn(args);
    ASSERT_GT(child.pid, 0);
    // Each refused option set ends the program with exit code 2.
    EXPECT_EQ(wait_exit(child.pid), 2) << args[0];
    std::fclose(child.out);
  }
}

TEST(DevdiskStartTest, RefusesZeroSettingsAndABusyPort) {
  EXPECT_FALSE(Server::start({.part_size = 0}));
  EXPECT_FALSE(Server::start({.page_size = 0}));
  EXPECT_FALSE(Server::start({.kdf_iterations = 0}));
  auto first = Server::start({});
  ASSERT_TRUE(first);
  // Binding the port the first server holds fails, and the error text names that port.
  auto second = Server::start({.port = (*first)->port()});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().text.find(std::to_string((*first)->port())), std::string::npos);
}

}  // namespace
}  // namespace ostrel::devdisk::testing
