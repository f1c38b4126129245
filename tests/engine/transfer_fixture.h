// A pass context over a real state.db and a real ostrel-devdisk on 127.0.0.1, with one account
// signed in as a device, a recording event sink and a clock whose monotonic time steps on every
// reading.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "devdisk/devdisk.h"
#include "engine/pass_context.h"
#include "engine/remote_map.h"
#include "engine/shared.h"
#include "platform/password_store.h"
#include "platform/trash.h"
#include "support/fake_password_store.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#include "support/transfer_modes.h"

namespace ostrel::engine::testing {

// Monotonic time moves by `step` at every reading; wall time stands where it is set.
// `on_wall_read`, when set before the engine runs, is called at every wall time reading.
class SteppingClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point wall_now() const override {
    if (on_wall_read) on_wall_read();
    return wall.load();
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(
        std::chrono::milliseconds(elapsed_ms.fetch_add(step_ms.load()) + step_ms.load()));
  }

  std::atomic<std::chrono::system_clock::time_point> wall{std::chrono::system_clock::now()};
  std::atomic<std::int64_t> step_ms{1000};
  mutable std::atomic<std::int64_t> elapsed_ms{0};
  std::function<void()> on_wall_read;
};

// Remembers what it was asked to trash and leaves the files alone.
class RecordingTrash final : public platform::Trash {
 public:
  Result<void> trash(const std::string& path) override {
    paths.push_back(path);
    return fail("no trash here");
  }
  std::vector<std::string> paths;
};

// A tree's root opened as a cycle opens it.
inline RootedDir tree_root(const std::filesystem::path& path, Scope scope) {
  return RootedDir::open(path, shown_prefix(scope)).value();
}

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
std::string sha256_of(const std::string& content);

class TransferTest : public ::testing::Test {
 protected:
  // Also stores transfers(), when there is one, as the "transfers" setting.
  void SetUp() override;

  // How many transfers a pass may have in flight; none: the engine's default.
  virtual std::optional<std::size_t> transfers() const { return std::nullopt; }

  // The trash the engine state uses; RecordingTrash unless a test suite overrides it.
  virtual platform::Trash& trash_seam() { return recording_trash_; }

  // A fresh pass over the sync folder.
  std::unique_ptr<PassContext> make_pass(Scope scope = Scope::personal,
                                         std::unordered_set<std::int64_t> readonly_ids = {});
  // The remote item of a node as the changes feed would report it.
  RemoteItem remote_item(devdisk::Id node) const;
  devdisk::Tree tree() const { return devdisk::Tree::personal(account); }
  std::optional<store::Entry> entry(const std::string& path);
  std::vector<std::string> status_details() const;

  ostrel::testing::TempDir dir;
  std::filesystem::path root;
  std::unique_ptr<devdisk::Server> disk;
  devdisk::Id account = 0;
  std::optional<api::ApiClient> client;
  std::shared_ptr<store::StateDatabase> state_db;
  std::shared_ptr<store::Database> company_db;
  ostrel::testing::RecordingSink events;
  ostrel::testing::FakePasswordStore passwords;
  RecordingTrash recording_trash_;
  SteppingClock clock;
  std::unique_ptr<Shared> shared;
};

// Stores `transfers` as the "transfers" setting of `state_db`.
void set_transfers(store::StateDatabase& state_db, std::size_t transfers);

// A suite of whole syncs, run once with one transfer at a time and once with several in flight:
// `Fixture` stores the number its transfers() gives when it sets up. Instantiate with
// kTransferModes and transfer_mode_name.
template <class Fixture>
class InEachTransferMode : public Fixture, public ::testing::WithParamInterface<std::size_t> {
 protected:
  std::optional<std::size_t> transfers() const override { return this->GetParam(); }
};
using ostrel::testing::kPooledTransfers;
using ostrel::testing::kTransferModes;
using ostrel::testing::transfer_mode_name;
using ostrel::testing::transfer_mode_text;

}  // namespace ostrel::engine::testing
