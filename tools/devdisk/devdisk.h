// ostrel-devdisk: a local stand-in for the disk service, for tests and the demo.
//
// `Server::start` binds 127.0.0.1 (port 0 picks a free port), answers the disk
// service's JSON API under /api/v1, an admin JSON API under /admin (bearer admin
// token) and a few plain HTML pages, on its own threads, until it is destroyed.
// Every method of `Server` is safe to call from any thread: all disk state sits
// behind one mutex and each call holds it for one short operation.
//
// Admin calls bypass access rules (read-only folders, company editability) but keep
// the tree consistent (no two live siblings with one name, folders hold children).
// They fail with a `Refusal` carrying the status and Russian detail that the same
// request over HTTP would get.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace ostrel::devdisk {

using Id = std::int64_t;

// A refused request: the HTTP status and the Russian "detail" text of the reply.
struct Refusal {
  int status = 500;
  std::string detail;
  Refusal(int status_code, std::string text) : status(status_code), detail(std::move(text)) {}
  // A local failure (storage, randomness) is the service's own fault.
  Refusal(Error error)
      : status(500), detail(std::move(error.text)) {}  // NOLINT: implicit on purpose
  bool operator==(const Refusal&) const = default;
};

template <class T>
using Outcome = tl::expected<T, Refusal>;

// The three kinds of tree: an account's own disk, a company's shared files, an
// account's Safe. Nodes of one tree never move into another.
enum class TreeKind { personal, company, vault };

struct Tree {
  TreeKind kind = TreeKind::personal;
  Id owner = 0;  // account id, or company id for the company tree
  static Tree personal(Id account) { return {TreeKind::personal, account}; }
  static Tree company(Id company) { return {TreeKind::company, company}; }
  static Tree vault(Id account) { return {TreeKind::vault, account}; }
  bool operator==(const Tree&) const = default;
};

struct NodeInfo {
  Id id = 0;
  Tree tree;
  std::optional<Id> parent_id;  // none: directly in the tree's root
  std::string kind;             // "file" or "folder"
  std::string name;
  std::optional<Id> version_id;       // files only
  std::optional<std::string> sha256;  // files only
  std::int64_t size = 0;
  bool deleted = false;         // in the trash
  std::int64_t seq = 0;         // changes-feed sequence number of its last change
  std::int64_t updated_at = 0;  // Unix seconds
};

struct VersionInfo {
  Id id = 0;
  Id node_id = 0;
  std::int64_t size = 0;
  std::string sha256;
  std::int64_t created_at = 0;
};

struct FileWritten {
  Id node_id = 0;
  Id version_id = 0;
};

// Codes "sent" for the latest confirmation of an account (by e-mail and to the new
// e-mail address); empty when that factor was not asked for.
struct ConfirmationCodes {
  std::string confirmation_id;
  std::string email;
  std::string new_email;
};

// A fault applied to the next `times` requests whose method and path match.
// `path_glob` is an fnmatch(3) pattern over the request path without the query,
// e.g. "/api/v1/uploads/*/parts/1"; `method` "*" matches every method.
struct FaultRule {
  enum class Action {
    status,  // answer `status` with `body` (JSON when it parses as JSON) and skip the handler
    delay,   // wait `delay_ms`, then handle the request normally
    cut,  // handle normally, announce the full Content-Length, send `cut_after` body bytes, close
    // handle normally, then send the body `piece_bytes` at a time with `delay_ms` between pieces
    slow,
  };
  std::string method = "*";
  std::string path_glob{};
  Action action = Action::status;
  int times = 1;
  int status = 500;
  std::string body{};
  int delay_ms = 0;
  std::size_t cut_after = 0;
  std::size_t piece_bytes = 0;
  // In-process only: called on the server's thread when the rule matches, before the action,
  // so a test can act while the client waits for its reply.
  std::function<void()> on_match{};
};

struct Options {
  std::size_t part_size = 8 * 1024 * 1024;  // "part_bytes" of every upload
  std::size_t page_size = 500;              // items per changes-feed page
  std::uint32_t kdf_iterations = 600'000;   // PBKDF2 rounds of a newly enabled Safe
  int port = 0;                             // 0: any free port
  std::string data_file{};                  // SQLite file; empty keeps the state in memory
  std::string admin_token{};                // empty: a random one
  int confirmation_ttl_seconds = 600;
  int max_factor_attempts = 5;
  // Wall clock in Unix seconds (TOTP, expiry, timestamps); empty means the system clock.
  std::function<std::int64_t()> clock{};
};

class Server {
 public:
  // Opens (or creates) the state and starts serving. Fails when a size or the
  // iteration count is 0, the data file cannot be opened or the port cannot be bound.
  static Result<std::unique_ptr<Server>> start(Options options);
  ~Server();  // stops serving and waits for the server threads
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT"
  int port() const;
  const std::string& admin_token() const;

  // Accounts and second factors.
  Outcome<Id> create_account(const std::string& email, const std::string& password,
                             const std::string& name);
  Outcome<std::optional<Id>> find_account(const std::string& email);
  // Secret as Base32 text; an empty text switches the authenticator off.
  Outcome<void> set_totp_secret(Id account, const std::string& base32_secret);
  Outcome<std::string> current_totp(Id account);
  // Factors a deletion of this account asks for, in order; empty restores the
  // default ("password", then "totp" when the authenticator is on).
  Outcome<void> set_confirmation_factors(Id account, const std::vector<std::string>& factors);
  Outcome<ConfirmationCodes> latest_codes(Id account);

  // Companies.
  Outcome<Id> create_company(const std::string& name, bool editable);
  Outcome<void> add_company_member(Id company, Id account);
  Outcome<void> set_company_editable(Id company, bool editable);
  Outcome<void> set_company_scope(Id company, const std::string& scope);
  // Only top-level folders of the company tree can be read-only.
  Outcome<void> set_folder_readonly(Id node, bool readonly);

  // The Safe: returns the recovery key as Base32 in groups of four.
  Outcome<std::string> enable_vault(Id account, const std::string& phrase);
  Outcome<std::optional<Id>> vault_root(Id account);

  // Reading the trees.
  Outcome<std::optional<NodeInfo>> node(Id id);
  Outcome<std::vector<NodeInfo>> children(Tree tree, std::optional<Id> parent);
  // Live node at a "/"-joined path from the tree's root.
  Outcome<std::optional<NodeInfo>> find_path(Tree tree, const std::string& path);
  Outcome<std::vector<VersionInfo>> versions(Id node);
  // Content of the current version, or of `version`.
  Outcome<std::string> content(Id node, std::optional<Id> version = std::nullopt);
  Outcome<std::vector<NodeInfo>> trash(Tree tree);

  // Server-side changes, as another device or the web interface would make them.
  Outcome<Id> make_folder(Tree tree, std::optional<Id> parent, const std::string& name);
  // A new file, or a new version when a file of that name exists.
  Outcome<FileWritten> put_file(Tree tree, std::optional<Id> parent, const std::string& name,
                                const std::string& content);
  Outcome<void> rename_node(Id id, const std::string& name);
  Outcome<void> move_node(Id id, std::optional<Id> parent, const std::string& name);
  // Into the trash, with everything below it.
  Outcome<void> delete_node(Id id);

  // Faults and counters.
  void add_fault(FaultRule rule);
  void clear_faults();
  // Requests seen per route, named like "DELETE /uploads/{}" or "GET /nodes/{}/download"
  // (paths relative to /api/v1; "{}" for every path parameter).
  std::int64_t request_count(const std::string& route) const;
  // Every route seen since the last reset, with its count.
  std::map<std::string, std::int64_t> request_counts() const;
  void reset_counters();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::devdisk
