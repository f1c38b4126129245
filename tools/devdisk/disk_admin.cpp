// Admin reads and server-side changes: no access rules, same tree invariants.
#include <fmt/format.h>

#include "devdisk/crypto.h"
#include "devdisk/disk.h"
#include "devdisk/disk_rows.h"

namespace ostrel::devdisk {

// Unlike live_node, find_node also returns nodes in the trash.
Outcome<std::optional<NodeInfo>> Disk::node(Id id) {
  std::lock_guard lock(mutex_);
  return find_node(id);
}

// `parent_id IS ?3` also matches NULL, so a missing parent lists the top level. Sorting on `kind =
// 'file'` puts folders (0) before files (1), each group by name.
Outcome<std::vector<NodeInfo>> Disk::children(Tree tree, std::optional<Id> parent) {
  std::lock_guard lock(mutex_);
  auto stmt = TRY(db_.prepare(std::string("SELECT ") + kNodeColumns +
                              " FROM nodes WHERE tree_kind = ?1 AND owner = ?2 AND "
                              "parent_id IS ?3 AND deleted = 0 ORDER BY kind = 'file', name"));
  stmt.bind(static_cast<int>(tree.kind), tree.owner, parent);
  std::vector<NodeInfo> out;
  while (TRY(stmt.step())) out.push_back(read_node(stmt));
  return out;
}

// Walks one component at a time. For "a/b", "a" is looked up at the top level, then "b" inside it.
// A leading, trailing or doubled slash gives an empty component, which is looked up as a name of
// its own. The walk stops with an empty result at the first missing component.
Outcome<std::optional<NodeInfo>> Disk::find_path(Tree tree, const std::string& path) {
  std::lock_guard lock(mutex_);
  std::optional<NodeInfo> current;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string name = path.substr(start, slash == std::string::npos ? slash : slash - start);
    current = TRY(live_child(tree, current ? std::optional<Id>(current->id) : std::nullopt, name));
    if (!current || slash == std::string::npos) break;
    start = slash + 1;
  }
  return current;
}

// Oldest first by id. An unknown node gives an empty list, not a refusal.
Outcome<std::vector<VersionInfo>> Disk::versions(Id node) {
  std::lock_guard lock(mutex_);
  auto stmt = TRY(db_.prepare(
      "SELECT id, node_id, size, sha256, created_at FROM versions WHERE node_id = ?1 ORDER BY id"));
  stmt.bind(node);
  std::vector<VersionInfo> out;
  while (TRY(stmt.step())) {
    out.push_back({stmt.int64(0), stmt.int64(1), stmt.int64(2), stmt.text(3), stmt.int64(4)});
  }
  return out;
}

// Works on trashed files too, since it uses find_node rather than live_node.
Outcome<std::string> Disk::content(Id node, std::optional<Id> version) {
  std::lock_guard lock(mutex_);
  auto found = TRY(find_node(node));
  if (!found || found->kind != "file") return tl::unexpected(Refusal(404, "Файл не найден"));
  return TRY(ContentStore::whole(TRY(version_content(*found, version))));
}

// Ordered by seq, so trashed nodes come in the order they changed.
Outcome<std::vector<NodeInfo>> Disk::trash(Tree tree) {
  std::lock_guard lock(mutex_);
  auto stmt = TRY(db_.prepare(std::string("SELECT ") + kNodeColumns +
                              " FROM nodes WHERE tree_kind = ?1 AND owner = ?2 AND deleted = 1 "
                              "ORDER BY seq"));
  stmt.bind(static_cast<int>(tree.kind), tree.owner);
  std::vector<NodeInfo> out;
  while (TRY(stmt.step())) out.push_back(read_node(stmt));
  return out;
}

// Takes names up to kMaxAdminNameBytes, not the 255 of the API. A same-named node in the trash
// does not conflict, because only live children are checked.
Outcome<Id> Disk::make_folder(Tree tree, std::optional<Id> parent, const std::string& name) {
  std::lock_guard lock(mutex_);
  TRY(check_node_name(name, kMaxAdminNameBytes));
  TRY(check_parent(tree, parent));
  if (TRY(live_child(tree, parent, name))) {
    return tl::unexpected(Refusal(409, fmt::format("Здесь уже есть «{}»", name)));
  }
  auto tx = TRY(Transaction::begin(db_));
  Id id = TRY(insert_folder(tree, parent, name));
  TRY(tx.commit());
  return id;
}

// A live file with this name gets a new version, and a live folder with it is a conflict. The
// content is stored before the transaction starts, and its hash is taken over the whole string.
Outcome<FileWritten> Disk::put_file(Tree tree, std::optional<Id> parent, const std::string& name,
                                    const std::string& content) {
  std::lock_guard lock(mutex_);
  TRY(check_node_name(name, kMaxAdminNameBytes));
  TRY(check_parent(tree, parent));
  auto existing = TRY(live_child(tree, parent, name));
  if (existing && existing->kind != "file") {
    return tl::unexpected(Refusal(409, fmt::format("Здесь уже есть папка «{}»", name)));
  }
  auto stored = TRY(contents_.begin(static_cast<std::int64_t>(content.size())));
  TRY(stored.append(content));
  auto tx = TRY(Transaction::begin(db_));
  auto written =
      TRY(write_file(tree, parent, name, existing ? std::optional<Id>(existing->id) : std::nullopt,
                     stored, to_hex(sha256(content))));
  TRY(tx.commit());
  return written;
}

Outcome<void> Disk::rename_node(Id id, const std::string& name) {
  std::lock_guard lock(mutex_);
  auto node = TRY(live_node(id));
  auto tx = TRY(Transaction::begin(db_));
  // A rename goes through the same path as a move, with the node's own parent passed in.
  TRY(rename_or_move(node, node.parent_id, name));
  TRY(tx.commit());
  return {};
}

Outcome<void> Disk::move_node(Id id, std::optional<Id> parent, const std::string& name) {
  std::lock_guard lock(mutex_);
  auto node = TRY(live_node(id));
  auto tx = TRY(Transaction::begin(db_));
  TRY(rename_or_move(node, parent, name));
  TRY(tx.commit());
  return {};
}

Outcome<void> Disk::delete_node(Id id) {
  std::lock_guard lock(mutex_);
  // Only a live node can be deleted, so a node already in the trash gives 404.
  TRY(live_node(id));
  auto tx = TRY(Transaction::begin(db_));
  TRY(trash_subtree(id));
  TRY(tx.commit());
  return {};
}

}  // namespace ostrel::devdisk
