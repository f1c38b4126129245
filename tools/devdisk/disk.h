// The disk state: accounts, devices, trees of nodes with versions, uploads,
// confirmations, companies and Safes, kept in one SQLite database (in memory or in
// a file, written through on every change); the parts of unfinished uploads beside it
// (part_store.h).
//
// Every public method takes the one mutex for its whole (short) run, so the object
// may be used from any thread. Methods named like the service's calls apply the
// access rules of the account that calls; the admin methods (disk_admin.cpp) do not.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "devdisk/content_store.h"
#include "devdisk/db.h"
#include "devdisk/devdisk.h"
#include "devdisk/part_store.h"

namespace ostrel::devdisk {

// The account and device behind a device token.
struct Caller {
  Id account = 0;
  Id device = 0;
};

struct LoginRequest {
  std::string email;
  std::string password;
  std::optional<std::string> totp;
  std::string name;
  std::string platform;
};

struct UploadRequest {
  std::string name;
  std::int64_t size = 0;
  std::optional<Id> parent_id;
  std::optional<std::string> sha256;
  std::optional<Id> base_version_id;
  bool if_absent = false;
};

struct MoveRequest {
  std::string name;
  bool move = false;
  std::optional<Id> parent_id;
};

class Disk {
 public:
  static Result<std::unique_ptr<Disk>> open(const Options& options);

  // Device session.
  Outcome<Caller> authenticate(std::string_view token);
  Outcome<nlohmann::json> login(const LoginRequest& request);  // LoginResult
  Outcome<nlohmann::json> list_devices(const Caller& caller);
  Outcome<void> revoke_device(const Caller& caller, Id device);
  // Web pages: e-mail and password (and the code when the account has one).
  Outcome<Id> check_password(const std::string& email, const std::string& password,
                             const std::string& totp);
  Outcome<nlohmann::json> account_json(Id account);
  Outcome<std::optional<Id>> account_company(Id account);

  // Folders and nodes.
  Outcome<nlohmann::json> create_folder(const Caller& caller, const std::string& name,
                                        std::optional<Id> parent, bool exist_ok);
  Outcome<nlohmann::json> list_folder(Id account, Id folder);  // FolderOut
  Outcome<nlohmann::json> patch_node(const Caller& caller, Id node, const MoveRequest& request);
  Outcome<StoredContent> download(const Caller& caller, Id node, std::optional<Id> version);
  Outcome<nlohmann::json> changes(const Caller& caller, std::int64_t since);
  // Fails with 404 when the account has no company.
  Outcome<nlohmann::json> company_changes(const Caller& caller, std::int64_t since);

  // Chunked uploads.
  Outcome<nlohmann::json> start_upload(const Caller& caller, const UploadRequest& request);
  Outcome<void> put_part(const Caller& caller, const std::string& upload, std::int64_t index,
                         const std::string& bytes);
  Outcome<nlohmann::json> complete_upload(const Caller& caller, const std::string& upload);
  Outcome<void> abort_upload(const Caller& caller, const std::string& upload);

  // Confirmations of deletions.
  Outcome<nlohmann::json> request_delete(const Caller& caller, const std::vector<Id>& nodes);
  Outcome<nlohmann::json> confirmation(const Caller& caller, const std::string& id);
  Outcome<nlohmann::json> submit_factor(const Caller& caller, const std::string& id,
                                        const std::string& factor, const std::string& code);
  Outcome<nlohmann::json> cancel_confirmation(const Caller& caller, const std::string& id);

  // The Safe.
  Outcome<nlohmann::json> vault_keys(Id account);  // null or VaultKeys

  // Admin calls (see Server in devdisk.h for their contracts).
  Outcome<Id> create_account(const std::string& email, const std::string& password,
                             const std::string& name);
  Outcome<std::optional<Id>> find_account(const std::string& email);
  Outcome<void> set_totp_secret(Id account, const std::string& base32_secret);
  Outcome<std::string> current_totp(Id account);
  Outcome<void> set_confirmation_factors(Id account, const std::vector<std::string>& factors);
  Outcome<ConfirmationCodes> latest_codes(Id account);
  Outcome<Id> create_company(const std::string& name, bool editable);
  Outcome<void> add_company_member(Id company, Id account);
  Outcome<void> set_company_editable(Id company, bool editable);
  Outcome<void> set_company_scope(Id company, const std::string& scope);
  Outcome<void> set_folder_readonly(Id node, bool readonly);
  Outcome<std::string> enable_vault(Id account, const std::string& phrase);
  Outcome<std::optional<Id>> vault_root(Id account);
  Outcome<std::optional<NodeInfo>> node(Id id);
  Outcome<std::vector<NodeInfo>> children(Tree tree, std::optional<Id> parent);
  Outcome<std::optional<NodeInfo>> find_path(Tree tree, const std::string& path);
  Outcome<std::vector<VersionInfo>> versions(Id node);
  Outcome<std::string> content(Id node, std::optional<Id> version);
  Outcome<std::vector<NodeInfo>> trash(Tree tree);
  Outcome<Id> make_folder(Tree tree, std::optional<Id> parent, const std::string& name);
  Outcome<FileWritten> put_file(Tree tree, std::optional<Id> parent, const std::string& name,
                                const std::string& content);
  Outcome<void> rename_node(Id id, const std::string& name);
  Outcome<void> move_node(Id id, std::optional<Id> parent, const std::string& name);
  Outcome<void> delete_node(Id id);

  std::size_t part_size() const { return options_.part_size; }

 private:
  Disk(Db db, PartStore parts, ContentStore contents, const Options& options)
      : db_(std::move(db)),
        parts_(std::move(parts)),
        contents_(std::move(contents)),
        options_(options) {}
  std::int64_t now() const;

  // Helpers below expect the mutex to be held.
  Outcome<void> create_schema();
  Outcome<std::optional<NodeInfo>> find_node(Id id);
  Outcome<NodeInfo> live_node(Id id);  // 404 unless it exists and is not in the trash
  Outcome<std::optional<Id>> company_of(Id account);
  Outcome<bool> can_see(Id account, const Tree& tree);
  // A live node that the account may see, or 404.
  Outcome<NodeInfo> visible_node(Id account, Id id);
  // May the account create or change something directly inside `parent` of `tree`?
  Outcome<void> check_write(Id account, const Tree& tree, std::optional<Id> parent);
  // `parent` is none or a live folder of `tree`.
  Outcome<void> check_parent(const Tree& tree, std::optional<Id> parent);
  Outcome<std::optional<NodeInfo>> live_child(const Tree& tree, std::optional<Id> parent,
                                              const std::string& name);
  Outcome<std::int64_t> next_seq();
  Outcome<Id> insert_folder(const Tree& tree, std::optional<Id> parent, const std::string& name);
  // A new version of `existing`, or a new file when it is none.
  Outcome<FileWritten> write_file(const Tree& tree, std::optional<Id> parent,
                                  const std::string& name, std::optional<Id> existing,
                                  NewContent& content, const std::string& sha256_hex);
  // The content of `version` of the file `node` (its current version when none), or 404.
  Outcome<StoredContent> version_content(const NodeInfo& node, std::optional<Id> version);
  Outcome<void> rename_or_move(const NodeInfo& node, std::optional<Id> parent,
                               const std::string& name);
  Outcome<void> trash_subtree(Id id);
  Outcome<std::vector<NodeInfo>> path_to(const NodeInfo& node);
  Outcome<nlohmann::json> feed_page(const Tree& tree, std::int64_t since);
  Outcome<nlohmann::json> confirmation_json(const std::string& id);
  Outcome<Id> account_exists(Id account);
  Outcome<bool> totp_matches(Id account, const std::string& code);

  std::mutex mutex_;
  Db db_;
  PartStore parts_;
  ContentStore contents_;
  Options options_;
};

// Shared by the node-changing calls: a name one path component long, valid UTF-8.
// Names another client may send (e.g. up to 255 UTF-16 units): the admin calls take them, so
// tests can show what a computer does with a name longer than it can hold.
inline constexpr std::size_t kMaxAdminNameBytes = 1020;
// A name the service stores: at most `max_bytes` (255 through the API).
Outcome<void> check_node_name(const std::string& name, std::size_t max_bytes = 255);
std::string iso_time(std::int64_t unix_seconds);
nlohmann::json folder_item_json(const NodeInfo& node);
// A node as the changes feeds report it.
nlohmann::json sync_node_json(const NodeInfo& node);

}  // namespace ostrel::devdisk
