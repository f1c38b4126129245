/*
 * Builds the backup test fixtures. BackupTest opens a state database and a company database in the
 * temporary folder and builds Services and a BackupState over them with the test's event sink,
 * password store, trash and clock. BackupRunTest also starts an in-process devdisk, creates one
 * account, signs a device client in, and names this computer. make_state can be called again to
 * rebuild both objects with another client; the remaining helpers look up source rows and nodes on
 * the disk.
 */
#include "backup_fixture.h"

#include <fmt/format.h>
#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/sha256.h"

#include "support/device_client.h"

namespace ostrel::backup::testing {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // Parent folders are made first, and the file is written in binary mode, replacing any earlier
  // content.
  std::ofstream(path, std::ios::binary) << content;
}

std::string sha256_of(const std::string& content) { return sha256_hex(content); }

void BackupTest::SetUp() {
  // value() throws if a database cannot be opened, so SetUp ends the test at that point.
  state_db = store::StateDatabase::open((dir / "state.db").string()).value();
  company_db = store::Database::open((dir / "company.db").string()).value();
  make_state(std::nullopt);
}

void BackupTest::make_state(std::optional<api::ApiClient> client) {
  // Services receives the fixture's own sink, passwords, trash and clock, so tests can read events
  // and move time.
  services = std::make_shared<services::Services>(services::Deps{events, passwords, trash, clock},
                                                  state_db, company_db, std::move(client));
  // BackupState's scratch folder lies under data/backup-tmp in the temporary folder; the run tests
  // check that it is gone after each run.
  state = std::make_shared<BackupState>(services, (dir / "data" / "backup-tmp").string());
}

store::BackupSource BackupTest::source(std::int64_t id) {
  const auto sources = state_db->backup().list_sources().value();
  for (const auto& s : sources) {
    if (s.id == id) return s;
  }
  // ADD_FAILURE does not stop the test; a default source is returned so that the caller can go on.
  ADD_FAILURE() << "no source " << id;
  return {};
}

fs::path BackupTest::folder(const std::string& relative) {
  const fs::path path = dir / relative;
  fs::create_directories(path);
  return path;
}

void BackupRunTest::SetUp() {
  BackupTest::SetUp();
  disk = devdisk::Server::start(disk_options()).value();
  account = disk->create_account("alice@example.com", "password1", "Алиса").value();
  // This replaces the client-less state that BackupTest::SetUp built with one whose client is
  // signed in to the devdisk.
  make_state(ostrel::testing::device_client(*disk, "alice@example.com", "password1", "test-pc"));
  // The device key names the folder under which this computer's copies appear on the disk, as
  // remote_content's path shows.
  ASSERT_TRUE(state_db->settings().set(store::kDeviceKey, "рабочий-пк"));
}

std::optional<devdisk::NodeInfo> BackupRunTest::remote(const std::string& path) {
  return disk->find_path(devdisk::Tree::personal(account), path).value();
}

std::string BackupRunTest::remote_content(const std::string& path) {
  auto node = remote(fmt::format("Резервные копии компьютеров/рабочий-пк/{}", path));
  if (!node) return "<none>";
  return disk->content(node->id).value();
}

}  // namespace ostrel::backup::testing
