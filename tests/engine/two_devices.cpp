/*
 * Builds the fixture's devices and the helpers that compare trees. Each Device owns its folders,
 * two databases, a fake trash and clock, and a Shared built over services wired to those members;
 * sync runs the feeds and passes in a fixed order. local_tree and remote_tree flatten a folder or
 * a server tree into the same path-to-content map, so tests can compare them whole.
 * TwoDevices::SetUp starts the in-process server, creates one account, and builds devices a and b
 * in their own subfolders of the temp dir, both signed in to that account.
 */
#include "two_devices.h"

#include <fmt/format.h>
#include <httplib.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/feeds.h"
#include "engine/pass_context.h"
#include "engine/pending.h"
#include "engine/sync_pass.h"

#include "support/device_client.h"

namespace ostrel::engine::testing {

namespace fs = std::filesystem;

Result<void> MovingTrash::trash(const std::string& path) {
  if (refuse) return fail("Корзина недоступна");
  std::error_code error;
  fs::create_directories(bin_, error);
  fs::rename(path, bin_ / fmt::format("{}-{}", paths.size(), fs::path(path).filename().string()),
             error);
  // Only the rename's outcome decides. The path is recorded only after the move succeeded, so
  // paths lists what actually left the tree.
  if (error) return fail(error.message());
  paths.push_back(path);
  return {};
}

// The bin lies in home, beside root rather than inside it, so trashed files never show up in
// local_tree(root).
Device::Device(devdisk::Server& disk, const fs::path& home, const std::string& name)
    : root(home / "Ostrel"), company_root(root / std::string(kCompanyRoot)), trash(home / "bin") {
  fs::create_directories(root);
  // Both devices log in with the account that SetUp creates; only the device name differs.
  client = ostrel::testing::device_client(disk, "alice@example.com", "password1", name);
  state_db = store::StateDatabase::open((home / "state.db").string()).value();
  company_db = store::Database::open((home / "company.db").string()).value();
  // The services get references to events, passwords, trash and clock. shared is declared after
  // them, so it is destroyed first, while they still exist.
  shared = std::make_unique<Shared>(
      std::make_shared<services::Services>(services::Deps{events, passwords, trash, clock},
                                           state_db, company_db, client),
      StatusRecord{});
}

SyncResult<void> Device::sync() {
  // The personal feed is read before the pass, so the pass sees the server's latest changes. It is
  // read again after the pass, whose context is scoped by the braces, so the cycle ends on a fresh
  // server view.
  TRY(fetch_personal_feed(*state_db, *client));
  {
    PassContext pass(*shared, *state_db, *client, tree_root(root, Scope::personal),
                     Scope::personal);
    TRY(run_pass(pass));
  }
  TRY(fetch_personal_feed(*state_db, *client));
  // A nullopt company means the account has none: the cycle stops after the personal part and no
  // company folder is made.
  const std::optional<CompanyInfo> company = TRY(fetch_company_feed(*company_db, *client));
  if (!company) return {};
  fs::create_directories(company_root);
  {
    // The scope follows the feed's editable flag. The read-only ids go only to the company pass.
    const Scope scope = company->editable ? Scope::company_editable : Scope::company_readonly;
    PassContext pass(*shared, *company_db, *client, tree_root(company_root, scope), scope,
                     company->readonly_ids);
    TRY(run_pass(pass));
  }
  TRY(fetch_company_feed(*company_db, *client));
  return {};
}

// The company root entry and everything under it are dropped. The added "/" keeps a sibling whose
// name merely begins with the same characters.
TreeState Device::personal_state() const {
  TreeState state = local_tree(root);
  const std::string company(kCompanyRoot);
  std::erase_if(state, [&](const auto& item) {
    return item.first == company || item.first.starts_with(company + "/");
  });
  return state;
}

TreeState Device::company_state() const { return local_tree(company_root); }

// Rewriting an existing file sets its time one second past the old one, so even a same-tick edit
// looks changed. New files keep their natural time.
void Device::write(const std::string& relative, const std::string& content) const {
  const fs::path file = root / relative;
  const bool existed = fs::exists(file);
  const auto before = existed ? fs::last_write_time(file) : fs::file_time_type{};
  write_file(file, content);
  if (existed) fs::last_write_time(file, before + std::chrono::seconds(1));
}

// Keys are paths relative to root; folders map to kFolder and files to their content. A missing
// root gives an empty map. Only the top-level ".ostrel" is skipped, and the walk does not enter
// it; a nested one is kept.
TreeState local_tree(const fs::path& root) {
  TreeState state;
  if (!fs::exists(root)) return state;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (it.depth() == 0 && it->path().filename() == ".ostrel") {
      it.disable_recursion_pending();
      continue;
    }
    state[relative] = it->is_directory() ? kFolder : read_file(it->path());
  }
  return state;
}

namespace {
// Walks the server tree depth-first, building "parent/child" paths. A deleted node is skipped
// together with its whole subtree.
void add_children(devdisk::Server& disk, devdisk::Tree tree, std::optional<devdisk::Id> parent,
                  const std::string& prefix, TreeState& state) {
  const std::vector<devdisk::NodeInfo> nodes = disk.children(tree, parent).value();
  for (const devdisk::NodeInfo& node : nodes) {
    if (node.deleted) continue;
    const std::string path = prefix.empty() ? node.name : prefix + "/" + node.name;
    if (node.kind == "folder") {
      state[path] = kFolder;
      add_children(disk, tree, node.id, path, state);
    } else {
      state[path] = disk.content(node.id).value();
    }
  }
}
}  // namespace

TreeState remote_tree(devdisk::Server& disk, devdisk::Tree tree) {
  TreeState state;
  add_children(disk, tree, std::nullopt, "", state);
  return state;
}

::testing::AssertionResult synced(Device& device) {
  // On failure the error's display text is attached, so ASSERT_TRUE(synced(...)) prints why.
  auto done = device.sync();
  if (done) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "sync failed: " << done.error().display_text();
}

void TwoDevices::SetUp() {
  disk = devdisk::Server::start({.part_size = 1024, .kdf_iterations = 1000}).value();
  account = disk->create_account("alice@example.com", "password1", "Алиса").value();
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  a = std::make_unique<Device>(*disk, dir / "a", "pc-a");
  b = std::make_unique<Device>(*disk, dir / "b", "pc-b");
  // Derived fixtures override transfers(); without an override both devices keep the engine's
  // default.
  if (const auto n = transfers()) {
    for (Device* device : {a.get(), b.get()}) set_transfers(*device->state_db, *n);
  }
}

void TwoDevices::converge() {
  // Two rounds let each device take what the other sent. For example, a uploads docs/a.txt and b
  // uploads b.txt while fetching a's file; a fetches b.txt only in its second pass, and b's second
  // pass then finds nothing new.
  for (Device* device : {a.get(), b.get(), a.get(), b.get()}) ASSERT_TRUE(synced(*device));
}

// Returns 0 when no node sits at the path.
devdisk::Id TwoDevices::node_at(devdisk::Tree tree, const std::string& path) {
  const auto node = disk->find_path(tree, path).value();
  return node ? node->id : 0;
}

}  // namespace ostrel::engine::testing
