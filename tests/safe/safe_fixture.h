// The Safe's commands against an in-process devdisk: alice signed in as a device, her
// Safe switched on, a clock the test moves, and a temporary folder for local files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "api/current_client.h"
#include "api/session.h"
#include "devdisk/devdisk.h"
#include "safe/commands.h"
#include "safe/safe_state.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace ostrel::safe::testing {

inline constexpr const char* kPhrase = "длинная фраза сейфа";
inline constexpr std::size_t kPartSize = 64 * 1024;

class SafeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = devdisk::Server::start({.part_size = part_size(), .kdf_iterations = 1000});
    ASSERT_TRUE(server) << server.error().text;
    disk = std::move(*server);
    alice = disk->create_account("alice@example.com", "alice-pass", "Алиса").value();
    auto login = api::device_login(disk->url(), {"alice@example.com", "alice-pass", {}, "pc"});
    ASSERT_TRUE(login);
    client.set(api::ApiClient::create(disk->url(), login->token).value());
  }

  // The "part_bytes" of every upload.
  virtual std::size_t part_size() const { return kPartSize; }

  // Switches alice's Safe on (as on the disk's web page) and remembers its keys.
  void enable_safe() {
    auto key = disk->enable_vault(alice, kPhrase);
    ASSERT_TRUE(key) << key.error().detail;
    recovery_key = *key;
    root = disk->vault_root(alice).value().value();
  }

  // Switched on and unlocked with the phrase.
  void open_safe() {
    enable_safe();
    auto unlocked = safe_unlock(deps, kPhrase, false);
    ASSERT_TRUE(unlocked) << unlocked.error().text;
  }

  // The listing's items as "kind:name" in order.
  std::vector<std::string> shown(std::optional<std::int64_t> folder = std::nullopt) {
    auto listing = safe_list(deps, folder);
    EXPECT_TRUE(listing) << listing.error().text;
    std::vector<std::string> out;
    if (!listing) return out;
    for (const auto& item : (*listing)["items"]) {
      out.push_back(item["kind"].get<std::string>() + ":" + item["name"].get<std::string>());
    }
    return out;
  }

  // The id of the listed item of that name in `folder` (the top folder by default).
  std::int64_t id_of(const std::string& name, std::optional<std::int64_t> folder = std::nullopt) {
    auto listing = safe_list(deps, folder);
    EXPECT_TRUE(listing);
    for (const auto& item : (*listing)["items"]) {
      if (item["name"] == name) return item["id"];
    }
    ADD_FAILURE() << "no item named " << name;
    return 0;
  }

  std::filesystem::path write_local(const std::string& name, const std::string& content) {
    const auto path = temp / "local" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static std::string read_local(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::unique_ptr<devdisk::Server> disk;
  devdisk::Id alice = 0;
  devdisk::Id root = 0;
  std::string recovery_key;
  api::CurrentClient client;
  ostrel::testing::ManualClock clock;
  SafeState state{clock};
  SafeDeps deps{client, state};
  ostrel::testing::TempDir temp;
};

}  // namespace ostrel::safe::testing
