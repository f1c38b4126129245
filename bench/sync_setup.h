// A signed-in engine state over an in-process devdisk, for the sync benchmarks: a fresh
// account, a device token, real state.db and company.db files and a sync folder, all in
// a temporary folder on the ordinary file system that is removed on destruction.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "devdisk/devdisk.h"
#include "engine/shared.h"
#include "platform/clock.h"
#include "platform/event_sink.h"
#include "platform/password_store.h"
#include "platform/trash.h"
#include "relay.h"
#include "services/services.h"

namespace ostrel::bench {

class NoPasswords final : public platform::PasswordStore {
 public:
  platform::StoreResult<void> write(const std::string&) override { return {}; }
  platform::StoreResult<std::optional<std::string>> read() override { return std::nullopt; }
  platform::StoreResult<void> remove() override { return {}; }
};

// A quiet or first-upload cycle trashes nothing; refusing keeps files where they are.
class RefusingTrash final : public platform::Trash {
 public:
  Result<void> trash(const std::string&) override { return fail("no trash in benchmarks"); }
};

// A new device of the account on the disk service at `url`, with real state.db and company.db
// files in `home` and `root` as its sync folder: the engine's state of a client just signed in.
Result<std::unique_ptr<engine::Shared>> signed_in_engine(
    const std::string& url, const std::string& email, const std::string& password,
    const std::filesystem::path& home, const std::filesystem::path& root, services::Deps deps);

class BenchState {
 public:
  // Temporary folder under `parent` (an ordinary disk folder, not tmpfs). With a `one_way`
  // delay the client reaches devdisk through a relay that adds it to each direction.
  static Result<std::unique_ptr<BenchState>> create(
      const std::filesystem::path& parent,
      std::chrono::microseconds one_way = std::chrono::microseconds::zero());
  ~BenchState();
  BenchState(const BenchState&) = delete;
  BenchState& operator=(const BenchState&) = delete;

  devdisk::Tree tree() const { return devdisk::Tree::personal(account_); }
  // Where the client reaches devdisk: the relay's address when there is one.
  std::string client_url() const;

  std::filesystem::path home;
  std::filesystem::path root;  // the sync folder
  std::unique_ptr<devdisk::Server> disk;
  std::unique_ptr<Relay> relay;
  platform::NullEventSink events;
  NoPasswords passwords;
  RefusingTrash trash;
  platform::SystemClock clock;
  std::unique_ptr<engine::Shared> shared;

 private:
  BenchState() = default;
  devdisk::Id account_ = 0;
};

}  // namespace ostrel::bench
