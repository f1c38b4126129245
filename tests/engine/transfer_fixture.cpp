/*
 * Test helpers and the setup of TransferTest. SetUp starts a devdisk server, signs one device in,
 * opens both databases and builds the engine's Shared state from them. make_pass, remote_item,
 * entry and status_details then read that state back for assertions. set_transfers writes the
 * in-flight transfer count into the state database before any pass runs.
 */
#include "transfer_fixture.h"

#include <fmt/format.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "store/settings_keys.h"

#include "support/device_client.h"

namespace ostrel::engine::testing {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so contents compare byte for byte with what write_file
// stored.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creating the parents first lets tests write nested paths such as "docs/sub/b.txt" in one call.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string sha256_of(const std::string& content) { return sha256_hex(content); }

void TransferTest::SetUp() {
  root = dir / "Ostrel";
  fs::create_directories(root);
  disk = devdisk::Server::start({.part_size = 1024, .kdf_iterations = 1000}).value();
  account = disk->create_account("alice@example.com", "password1", "Алиса").value();

  client = ostrel::testing::device_client(*disk, "alice@example.com", "password1", "test-pc");

  state_db = store::StateDatabase::open((dir / "state.db").string()).value();
  company_db = store::Database::open((dir / "company.db").string()).value();
  // trash_seam() is a virtual call made in SetUp rather than in a constructor, so a suite's
  // override is the one used.
  shared = std::make_unique<Shared>(
      std::make_shared<services::Services>(services::Deps{events, passwords, trash_seam(), clock},
                                           state_db, company_db, client),
      StatusRecord{});
  // With no count the setting is never written and the engine's default applies; it must follow
  // opening state_db.
  if (const auto n = transfers()) set_transfers(*state_db, *n);
}

void set_transfers(store::StateDatabase& state_db, std::size_t transfers) {
  ASSERT_TRUE(state_db.settings().set(store::kTransfersKey, std::to_string(transfers)));
}

std::unique_ptr<PassContext> TransferTest::make_pass(Scope scope,
                                                     std::unordered_set<std::int64_t> readonly) {
  // Any scope other than personal uses the company database.
  store::Database& database = scope == Scope::personal ? *state_db : *company_db;
  return std::make_unique<PassContext>(*shared, database, *client, tree_root(root, scope), scope,
                                       std::move(readonly));
}

RemoteItem TransferTest::remote_item(devdisk::Id id) const {
  const devdisk::NodeInfo node = disk->node(id).value().value();
  return {.id = node.id,
          .parent_id = node.parent_id,
          .kind = node.kind,
          .name = node.name,
          .version_id = node.version_id,
          .sha256 = node.sha256,
          .size = node.size};
}

// Reloads every entry on each call, so the result reflects the latest pass; an absent path gives
// nullopt.
std::optional<store::Entry> TransferTest::entry(const std::string& path) {
  auto entries = load_entries(state_db->tree()).value();
  auto it = entries.find(path);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> TransferTest::status_details() const {
  std::vector<std::string> out;
  // One detail per recorded "status" event, in the order they were recorded.
  for (const auto& payload : events.payloads("status")) out.push_back(payload["detail"]);
  return out;
}

}  // namespace ostrel::engine::testing
