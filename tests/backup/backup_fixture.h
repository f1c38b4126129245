// A backup state over a real state.db in a temporary folder, with a recording event sink and a
// clock the test sets; BackupRunTest adds an in-process devdisk with one signed-in account.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api/api_client.h"
#include "backup/backup_state.h"
#include "devdisk/devdisk.h"
#include "services/services.h"
#include "support/fake_password_store.h"
#include "support/recording_sink.h"
#include "support/refusing_trash.h"
#include "support/temp_dir.h"

namespace ostrel::backup::testing {

// Wall time stands where it is set; monotonic time moves by `step_ms` at every reading.
class TestClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point wall_now() const override { return wall.load(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(
        std::chrono::milliseconds(elapsed_ms.fetch_add(step_ms.load()) + step_ms.load()));
  }
  void set_unix_seconds(std::int64_t seconds) {
    wall = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
  }

  std::atomic<std::chrono::system_clock::time_point> wall{
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
  std::atomic<std::int64_t> step_ms{100};
  mutable std::atomic<std::int64_t> elapsed_ms{0};
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string sha256_of(const std::string& content);

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // The state rebuilt with a signed-in client (or none).
  void make_state(std::optional<api::ApiClient> client);
  store::StateDatabase& db() { return *state_db; }
  // The source row of `id`; fails the test when there is none.
  store::BackupSource source(std::int64_t id);
  // A new folder below the temporary folder.
  std::filesystem::path folder(const std::string& relative);

  ostrel::testing::TempDir dir;
  std::shared_ptr<store::StateDatabase> state_db;
  std::shared_ptr<store::Database> company_db;
  ostrel::testing::RecordingSink events;
  ostrel::testing::FakePasswordStore passwords;
  ostrel::testing::RefusingTrash trash;
  TestClock clock;
  std::shared_ptr<services::Services> services;
  std::shared_ptr<BackupState> state;
};

class BackupRunTest : public BackupTest {
 protected:
  void SetUp() override;
  // The client's connections close before the server stops, so it does not wait them out.
  void TearDown() override {
    state.reset();
    services.reset();
    disk.reset();
  }
  api::ApiClient client() { return services->current_client().clone().value(); }
  // The live node at `path` below the top of the account's disk.
  std::optional<devdisk::NodeInfo> remote(const std::string& path);
  // The content of the file at `path` below this computer's copies.
  std::string remote_content(const std::string& path);
  // The devdisk's options; small parts by default, so that uploads take several.
  virtual devdisk::Options disk_options() const {
    return {.part_size = 1024, .kdf_iterations = 1000};
  }

  std::unique_ptr<devdisk::Server> disk;
  devdisk::Id account = 0;
};

}  // namespace ostrel::backup::testing
