// Two devices of one account, each with its own sync folder, state.db and company.db, against
// one in-process ostrel-devdisk; each sync runs a whole cycle (feeds and passes) as the engine
// loop does. States are compared whole: the local tree against the server's tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devdisk/devdisk.h"
#include "engine/shared.h"
#include "engine/sync_error.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#include "transfer_fixture.h"

namespace ostrel::engine::testing {

// Moves what it is given into a folder of its own, as the desktop trash would.
class MovingTrash final : public platform::Trash {
 public:
  explicit MovingTrash(std::filesystem::path bin) : bin_(std::move(bin)) {}
  Result<void> trash(const std::string& path) override;
  std::vector<std::string> paths;  // absolute paths, in order
  bool refuse = false;             // every call fails and moves nothing

 private:
  std::filesystem::path bin_;
};

// Path → content, or kFolder for a folder.
using TreeState = std::map<std::string, std::string>;
inline constexpr const char* kFolder = "<folder>";

class Device {
 public:
  Device(devdisk::Server& disk, const std::filesystem::path& home, const std::string& name);

  // One cycle: personal feed, personal pass, personal feed; then, when the account has a
  // company, the company pass between two company feeds.
  SyncResult<void> sync();

  // The sync folder without ".ostrel" and the company root.
  TreeState personal_state() const;
  // The company root without its ".ostrel".
  TreeState company_state() const;

  // Writes a file, moving its time on so that an edit is seen even within one clock tick.
  void write(const std::string& relative, const std::string& content) const;

  std::filesystem::path root;
  std::filesystem::path company_root;
  std::shared_ptr<store::StateDatabase> state_db;
  std::shared_ptr<store::Database> company_db;
  ostrel::testing::RecordingSink events;
  ostrel::testing::FakePasswordStore passwords;
  MovingTrash trash;
  SteppingClock clock;
  std::optional<api::ApiClient> client;
  std::unique_ptr<Shared> shared;
};

// A local tree (without ".ostrel" at its top).
TreeState local_tree(const std::filesystem::path& root);
// A server tree's live nodes.
TreeState remote_tree(devdisk::Server& disk, devdisk::Tree tree);

// gtest-friendly outcome of a sync.
::testing::AssertionResult synced(Device& device);

class TwoDevices : public ::testing::Test {
 protected:
  // Also stores transfers(), when there is one, as both devices' "transfers" setting.
  void SetUp() override;

  // How many transfers a pass may have in flight; none: the engine's default.
  virtual std::optional<std::size_t> transfers() const { return std::nullopt; }

  devdisk::Tree personal() const { return devdisk::Tree::personal(account); }
  TreeState server_state() { return remote_tree(*disk, personal()); }
  // Syncs a, b, a, b.
  void converge();
  std::int64_t downloads() const { return disk->request_count("GET /nodes/{}/download"); }
  std::int64_t uploads() const { return disk->request_count("POST /uploads"); }
  std::int64_t node_moves() const { return disk->request_count("PATCH /nodes/{}"); }
  devdisk::Id node_at(devdisk::Tree tree, const std::string& path);

  ostrel::testing::TempDir dir;
  std::unique_ptr<devdisk::Server> disk;
  devdisk::Id account = 0;
  std::unique_ptr<Device> a;
  std::unique_ptr<Device> b;
};

}  // namespace ostrel::engine::testing
