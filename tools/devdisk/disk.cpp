// Opening the state, its schema, and the tree helpers every call shares.
#include "devdisk/disk.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "devdisk/crypto.h"
#include "devdisk/disk_rows.h"

namespace ostrel::devdisk {
namespace {

// Runs on every open. Each statement uses IF NOT EXISTS or INSERT OR IGNORE, so reopening an
// existing data file keeps its rows. meta holds the one changes-feed counter 'seq', which starts
// at 0. The partial unique index nodes_live_name forbids two live siblings with one name, while
// trashed nodes may share it. IFNULL(parent_id, 0) makes root entries clash too, since NULLs never
// compare equal in a unique index and AUTOINCREMENT ids start at 1.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT OR IGNORE INTO meta (key, value) VALUES ('seq', 0);
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name TEXT NOT NULL,
  password_salt BLOB NOT NULL,
  password_hash BLOB NOT NULL,
  password_iterations INTEGER NOT NULL,
  totp_secret BLOB,
  factors TEXT,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS devices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  token_hash BLOB NOT NULL UNIQUE,
  name TEXT NOT NULL,
  platform TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS nodes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tree_kind INTEGER NOT NULL,
  owner INTEGER NOT NULL,
  parent_id INTEGER REFERENCES nodes(id),
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  version_id INTEGER,
  sha256 TEXT,
  size INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS nodes_live_name
  ON nodes (tree_kind, owner, IFNULL(parent_id, 0), name) WHERE deleted = 0;
CREATE INDEX IF NOT EXISTS nodes_feed ON nodes (tree_kind, owner, seq);
CREATE INDEX IF NOT EXISTS nodes_parent ON nodes (parent_id);
CREATE TABLE IF NOT EXISTS versions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  node_id INTEGER NOT NULL REFERENCES nodes(id),
  size INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  content BLOB NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS versions_node ON versions (node_id);
CREATE TABLE IF NOT EXISTS uploads (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  tree_kind INTEGER NOT NULL,
  owner INTEGER NOT NULL,
  parent_id INTEGER,
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  sha256 TEXT,
  base_version_id INTEGER,
  if_absent INTEGER NOT NULL,
  part_bytes INTEGER NOT NULL,
  parts INTEGER NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS upload_parts (
  upload_id INTEGER NOT NULL REFERENCES uploads(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  bytes BLOB NOT NULL,
  PRIMARY KEY (upload_id, idx));
CREATE TABLE IF NOT EXISTS confirmations (
  id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  node_ids TEXT NOT NULL,
  required TEXT NOT NULL,
  done TEXT NOT NULL,
  state TEXT NOT NULL,
  failure TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  email_code TEXT,
  new_email_code TEXT,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS companies (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  editable INTEGER NOT NULL,
  scope TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS company_members (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id),
  company_id INTEGER NOT NULL REFERENCES companies(id));
CREATE TABLE IF NOT EXISTS company_readonly (
  node_id INTEGER PRIMARY KEY REFERENCES nodes(id));
CREATE TABLE IF NOT EXISTS vaults (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id),
  salt TEXT NOT NULL,
  iterations INTEGER NOT NULL,
  iv TEXT NOT NULL,
  wrapped TEXT NOT NULL,
  recovery_iv TEXT NOT NULL,
  recovery_wrapped TEXT NOT NULL,
  root_id INTEGER NOT NULL REFERENCES nodes(id));
)sql";

}  // namespace

// Expects the columns in this order: id, tree_kind, owner, parent_id, kind, name, version_id,
// sha256, size, deleted, seq, updated_at. Changing the selected column list means changing these
// indexes to match.
NodeInfo read_node(const Statement& row) {
  NodeInfo node;
  node.id = row.int64(0);
  node.tree = {static_cast<TreeKind>(row.int64(1)), row.int64(2)};
  node.parent_id = row.opt_int64(3);
  node.kind = row.text(4);
  node.name = row.text(5);
  node.version_id = row.opt_int64(6);
  node.sha256 = row.opt_text(7);
  node.size = row.int64(8);
  node.deleted = row.int64(9) != 0;
  node.seq = row.int64(10);
  node.updated_at = row.int64(11);
  return node;
}

// Refuses an empty name, "." and "..", any '/' or NUL byte, anything longer than max_bytes, and
// invalid UTF-8, all with the same 400. The two-character view is needed because a plain literal
// would end at the NUL. The limit counts bytes: a Cyrillic letter uses two.
Outcome<void> check_node_name(const std::string& name, std::size_t max_bytes) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return tl::unexpected(Refusal(400, "Недопустимое имя"));
  }
  if (name.size() > max_bytes || !valid_utf8(name)) {
    return tl::unexpected(Refusal(400, "Недопустимое имя"));
  }
  return {};
}

// Formats in UTC, e.g. 0 gives 1970-01-01T00:00:00Z; the 20 characters fit the 32-byte buffer.
std::string iso_time(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

namespace {

template <class T>
nlohmann::json value_or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// Files always carry version_id and sha256, null when unknown; folders leave both keys out.
nlohmann::json folder_item_json(const NodeInfo& node) {
  nlohmann::json item = {{"id", node.id},
                         {"kind", node.kind},
                         {"name", node.name},
                         {"size", node.size},
                         {"updated_at", iso_time(node.updated_at)}};
  if (node.kind == "file") {
    item["version_id"] = value_or_null(node.version_id);
    item["sha256"] = value_or_null(node.sha256);
  }
  return item;
}

// Unlike the folder listing, every key is present for both kinds. It includes the deleted flag, so
// the feed can report trashed nodes, and has no timestamp.
nlohmann::json sync_node_json(const NodeInfo& node) {
  return {{"id", node.id},
          {"parent_id", value_or_null(node.parent_id)},
          {"kind", node.kind},
          {"name", node.name},
          {"version_id", value_or_null(node.version_id)},
          {"sha256", value_or_null(node.sha256)},
          {"size", node.size},
          {"deleted", node.deleted}};
}

// Parts and contents live in sibling stores named after the data file with "-parts" and
// "-contents"; with no data file all three stay in memory. A schema failure arrives as a Refusal
// and goes back out as a plain error with its detail.
Result<std::unique_ptr<Disk>> Disk::open(const Options& options) {
  Db db = TRY(Db::open(options.data_file));
  const bool in_memory = options.data_file.empty();
  PartStore parts = TRY(PartStore::open(in_memory ? "" : options.data_file + "-parts"));
  ContentStore contents = TRY(ContentStore::open(in_memory ? "" : options.data_file + "-contents"));
  std::unique_ptr<Disk> disk(
      new Disk(std::move(db), std::move(parts), std::move(contents), options));
  auto schema = disk->create_schema();
  if (!schema) return fail(schema.error().detail);
  return disk;
}

Outcome<void> Disk::create_schema() {
  TRY(db_.exec(kSchema));
  return {};
}

// When a clock is injected it replaces the system clock for every timestamp, expiry and TOTP step.
std::int64_t Disk::now() const {
  if (options_.clock) return options_.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Also finds trashed nodes; live_node filters them out.
Outcome<std::optional<NodeInfo>> Disk::find_node(Id id) {
  auto stmt = TRY(db_.prepare(std::string("SELECT ") + kNodeColumns + " FROM nodes WHERE id = ?1"));
  stmt.bind(id);
  if (!TRY(stmt.step())) return std::optional<NodeInfo>();
  return std::optional<NodeInfo>(read_node(stmt));
}

Outcome<NodeInfo> Disk::live_node(Id id) {
  auto found = TRY(find_node(id));
  if (!found || found->deleted) return tl::unexpected(Refusal(404, "Не найдено"));
  return *found;
}

// An account is in at most one company, since account_id is the primary key of company_members.
Outcome<std::optional<Id>> Disk::company_of(Id account) {
  auto stmt = TRY(db_.prepare("SELECT company_id FROM company_members WHERE account_id = ?1"));
  stmt.bind(account);
  if (!TRY(stmt.step())) return std::optional<Id>();
  return std::optional<Id>(stmt.int64(0));
}

// Personal and vault trees are visible only to the owning account, and a company tree to members
// of that company.
Outcome<bool> Disk::can_see(Id account, const Tree& tree) {
  if (tree.kind != TreeKind::company) return tree.owner == account;
  auto company = TRY(company_of(account));
  return company && *company == tree.owner;
}

// A node in another tree gets the same 404 as a missing one, so the reply does not tell the two
// apart.
Outcome<NodeInfo> Disk::visible_node(Id account, Id id) {
  auto node = TRY(live_node(id));
  if (!TRY(can_see(account, node.tree))) return tl::unexpected(Refusal(404, "Не найдено"));
  return node;
}

// The checks run in this order: vault root, company editability, company root, then the read-only
// mark on the top-level folder above parent. Personal trees pass, and so do vault writes below the
// root. Example: writing into company folder A/B/C with A marked read-only climbs C, B, A and
// refuses, naming A.
Outcome<void> Disk::check_write(Id account, const Tree& tree, std::optional<Id> parent) {
  if (tree.kind == TreeKind::vault && !parent) {
    return tl::unexpected(Refusal(403, "Корневую папку «Сейфа» изменить нельзя"));
  }
  if (tree.kind != TreeKind::company) return {};
  (void)account;
  auto company = TRY(db_.prepare("SELECT editable FROM companies WHERE id = ?1"));
  company.bind(tree.owner);
  // A missing company row counts the same as a company that is not editable.
  if (!TRY(company.step()) || company.int64(0) == 0) {
    return tl::unexpected(Refusal(403, "Файлы компании доступны только для чтения"));
  }
  if (!parent) {
    return tl::unexpected(Refusal(403, "В корне файлов компании ничего менять нельзя"));
  }
  // Read-only marks sit on top-level folders; find the one above `parent`.
  auto top = TRY(live_node(*parent));
  while (top.parent_id) top = TRY(live_node(*top.parent_id));
  auto readonly = TRY(db_.prepare("SELECT 1 FROM company_readonly WHERE node_id = ?1"));
  readonly.bind(top.id);
  if (TRY(readonly.step())) {
    return tl::unexpected(
        Refusal(403, fmt::format("Папка «{}» доступна только для чтения", top.name)));
  }
  return {};
}

// The root (no parent) is always accepted. Otherwise the parent must be a live folder of the same
// tree; a folder from another tree gets the same 404 as a missing one, which keeps nodes from
// crossing trees.
Outcome<void> Disk::check_parent(const Tree& tree, std::optional<Id> parent) {
  if (!parent) return {};
  auto found = TRY(find_node(*parent));
  if (!found || found->deleted || found->tree != tree) {
    return tl::unexpected(Refusal(404, "Папка не найдена"));
  }
  if (found->kind != "folder") return tl::unexpected(Refusal(400, "Это не папка"));
  return {};
}

// Uses the same IFNULL(parent_id, 0) test as nodes_live_name, so root-level names match, and that
// index allows at most one row.
Outcome<std::optional<NodeInfo>> Disk::live_child(const Tree& tree, std::optional<Id> parent,
                                                  const std::string& name) {
  auto stmt = TRY(db_.prepare(std::string("SELECT ") + kNodeColumns +
                              " FROM nodes WHERE tree_kind = ?1 AND owner = ?2 AND "
                              "IFNULL(parent_id, 0) = IFNULL(?3, 0) AND name = ?4 AND "
                              "deleted = 0"));
  stmt.bind(static_cast<int>(tree.kind), tree.owner, parent, name);
  if (!TRY(stmt.step())) return std::optional<NodeInfo>();
  return std::optional<NodeInfo>(read_node(stmt));
}

// Bumps and reads the counter in one statement, so every change in any tree gets the next number.
// The statement is run to completion after its row is read, so it finishes before it goes back to
// the Db.
Outcome<std::int64_t> Disk::next_seq() {
  auto bump =
      TRY(db_.prepare("UPDATE meta SET value = value + 1 WHERE key = 'seq' RETURNING value"));
  // No row means the 'seq' entry of meta is gone.
  if (!TRY(bump.step())) return tl::unexpected(Refusal(500, "Счётчик изменений пропал"));
  std::int64_t seq = bump.int64(0);
  TRY(bump.run());
  return seq;
}

// A new seq is taken first, so the folder sorts after everything already in the feed. A live
// sibling with the same name is refused by nodes_live_name and comes out as a 500 storage failure.
Outcome<Id> Disk::insert_folder(const Tree& tree, std::optional<Id> parent,
                                const std::string& name) {
  std::int64_t seq = TRY(next_seq());
  auto stmt = TRY(db_.prepare(
      "INSERT INTO nodes (tree_kind, owner, parent_id, kind, name, size, seq, updated_at) "
      "VALUES (?1, ?2, ?3, 'folder', ?4, 0, ?5, ?6)"));
  TRY(stmt.bind(static_cast<int>(tree.kind), tree.owner, parent, name, seq, now()).run());
  return db_.last_insert_id();
}

// With existing, this adds a version to that node. Otherwise it first inserts a file node with
// size 0 and no version. The version row stores content.row_bytes(), content.place then gets the
// new version id, and the node is pointed at that version with its hash and size. The seq taken at
// the start is shared by a new file and its first version. Example: writing "a.txt" twice gives
// one node with two versions, pointing at the second.
Outcome<FileWritten> Disk::write_file(const Tree& tree, std::optional<Id> parent,
                                      const std::string& name, std::optional<Id> existing,
                                      NewContent& content, const std::string& sha256_hex) {
  std::int64_t seq = TRY(next_seq());
  std::int64_t size = content.size();
  Id node = 0;
  if (existing) {
    node = *existing;
  } else {
    auto insert = TRY(db_.prepare(
        "INSERT INTO nodes (tree_kind, owner, parent_id, kind, name, size, seq, updated_at) "
        "VALUES (?1, ?2, ?3, 'file', ?4, 0, ?5, ?6)"));
    TRY(insert.bind(static_cast<int>(tree.kind), tree.owner, parent, name, seq, now()).run());
    node = db_.last_insert_id();
  }
  auto version = TRY(db_.prepare(
      "INSERT INTO versions (node_id, size, sha256, content, created_at) VALUES (?1, ?2, ?3, ?4, "
      "?5)"));
  TRY(version.bind(node, size, sha256_hex, Blob{content.row_bytes()}, now()).run());
  Id version_id = db_.last_insert_id();
  TRY(content.place(version_id));
  auto update = TRY(db_.prepare(
      "UPDATE nodes SET version_id = ?2, sha256 = ?3, size = ?4, seq = ?5, updated_at = ?6 "
      "WHERE id = ?1"));
  TRY(update.bind(node, version_id, sha256_hex, size, seq, now()).run());
  return FileWritten{node, version_id};
}

// Renaming a node to its current name in the same place is allowed, because the only clash found
// is the node itself.
Outcome<void> Disk::rename_or_move(const NodeInfo& node, std::optional<Id> parent,
                                   const std::string& name) {
  TRY(check_node_name(name));
  TRY(check_parent(node.tree, parent));
  if (node.kind == "folder") {
    // Walks from the target parent up to the root; meeting the moved folder means the target lies
    // inside it. Example: moving folder 5 into 9, whose parent is 5, reaches 5 and answers 409.
    for (std::optional<Id> up = parent; up;) {
      if (*up == node.id) {
        return tl::unexpected(Refusal(409, "Нельзя перенести папку внутрь неё самой"));
      }
      up = TRY(live_node(*up)).parent_id;
    }
  }
  auto clash = TRY(live_child(node.tree, parent, name));
  if (clash && clash->id != node.id) {
    return tl::unexpected(Refusal(409, fmt::format("Здесь уже есть «{}»", name)));
  }
  std::int64_t seq = TRY(next_seq());
  auto stmt = TRY(db_.prepare(
      "UPDATE nodes SET parent_id = ?2, name = ?3, seq = ?4, updated_at = ?5 WHERE id = ?1"));
  TRY(stmt.bind(node.id, parent, name, seq, now()).run());
  return {};
}

Outcome<void> Disk::trash_subtree(Id id) {
  // Parents first, so a feed reader meets a deleted folder before its contents.
  std::vector<Id> order{id};
  // order is both the result and the queue; it grows while being walked, so the loop handles the
  // whole subtree breadth-first. Children already in the trash are skipped and keep their own seq.
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto kids = TRY(db_.prepare("SELECT id FROM nodes WHERE parent_id = ?1 AND deleted = 0"));
    kids.bind(order[i]);
    while (TRY(kids.step())) order.push_back(kids.int64(0));
  }
  // Each node gets its own seq, and the numbers rise in the gathered order.
  for (Id each : order) {
    std::int64_t seq = TRY(next_seq());
    auto stmt =
        TRY(db_.prepare("UPDATE nodes SET deleted = 1, seq = ?2, updated_at = ?3 WHERE id = ?1"));
    TRY(stmt.bind(each, seq, now()).run());
  }
  return {};
}

// Returns the chain root first, node last. Trashed ancestors are included, since find_node does
// not filter them, and the climb stops early if a parent row is missing.
Outcome<std::vector<NodeInfo>> Disk::path_to(const NodeInfo& node) {
  std::vector<NodeInfo> chain{node};
  while (chain.back().parent_id) {
    auto parent = TRY(find_node(*chain.back().parent_id));
    if (!parent) break;
    chain.push_back(*parent);
  }
  return std::vector<NodeInfo>(chain.rbegin(), chain.rend());
}

// Yields the same id when the row exists and a 404 otherwise, so callers can TRY it as a check.
Outcome<Id> Disk::account_exists(Id account) {
  auto stmt = TRY(db_.prepare("SELECT id FROM accounts WHERE id = ?1"));
  stmt.bind(account);
  if (!TRY(stmt.step())) return tl::unexpected(Refusal(404, "Аккаунт не найден"));
  return account;
}

}  // namespace ostrel::devdisk
