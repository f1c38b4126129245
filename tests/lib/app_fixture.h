// A started application in a temporary data directory, with fakes behind the seams
// and a recording event sink; optionally a devdisk with two accounts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devdisk/devdisk.h"
#include "lib/app_state.h"
#include "lib/command_dispatcher.h"
#include "lib/window_door.h"
#include "platform/autostart.h"
#include "platform/clock.h"
#include "support/fake_opener.h"
#include "support/fake_password_store.h"
#include "support/recording_sink.h"
#include "support/refusing_trash.h"
#include "support/temp_dir.h"
#include "support/two_accounts.h"

namespace ostrel::lib::testing {

// Stands in for the desktop host's window: keeps what the commands asked of it.
struct RecordingDoor final : WindowDoor {
  std::vector<WindowRequest> shown;
  void show(WindowRequest request) override { shown.push_back(std::move(request)); }
};

// A command's rejection, for comparing with a CommandResult.
inline CommandResult rejected(std::string text) { return tl::unexpected(std::move(text)); }

class AppTest : public ::testing::Test {
 protected:
  std::string data_dir() const { return (temp / "data").string(); }
  services::Deps deps() { return services::Deps{events, passwords, trash, clock}; }

  // Runs start-up; fails the test when it fails.
  void start() {
    auto started = start_up(data_dir(), deps(), &proxy_passwords);
    ASSERT_TRUE(started) << started.error().text;
    app = std::move(*started);
  }

  ostrel::testing::TempDir temp;
  ostrel::testing::RecordingSink events;
  ostrel::testing::FakePasswordStore passwords;
  ostrel::testing::FakePasswordStore proxy_passwords;
  ostrel::testing::FakeOpener opener;
  ostrel::testing::RefusingTrash trash;
  platform::SystemClock clock;
  platform::AutostartEntry autostart{temp / "config" / "autostart", "/usr/bin/ostrel"};
  AppState app;
};

// AppTest with a started application and a devdisk holding alice and bob.
class SignInTest : public AppTest {
 protected:
  void SetUp() override {
    auto accounts = ostrel::testing::start_two_accounts();
    disk = std::move(accounts.disk);
    alice = accounts.alice;
    bob = accounts.bob;
    start();
  }

  std::unique_ptr<devdisk::Server> disk;
  devdisk::Id alice = 0;
  devdisk::Id bob = 0;
};

}  // namespace ostrel::lib::testing
