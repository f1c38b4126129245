// Folders, renames and moves, downloads and the changes feeds, as a device calls them.
#include <fmt/format.h>

#include <algorithm>

#include "devdisk/disk.h"
#include "devdisk/disk_rows.h"

namespace ostrel::devdisk {

// Creates a folder under `parent`, or at the top of the caller's personal tree when `parent` is
// empty, and answers {id, created}. With `exist_ok`, an existing folder of that name comes back
// with created=false instead of a 409.
Outcome<nlohmann::json> Disk::create_folder(const Caller& caller, const std::string& name,
                                            std::optional<Id> parent, bool exist_ok) {
  std::lock_guard lock(mutex_);
  TRY(check_node_name(name));
  // A parent folder decides the tree, so the new folder lands in that folder's tree rather than in
  // the personal one.
  Tree tree = Tree::personal(caller.account);
  if (parent) {
    auto folder = TRY(visible_node(caller.account, *parent));
    if (folder.kind != "folder") return tl::unexpected(Refusal(400, "Это не папка"));
    tree = folder.tree;
  }
  // An existing folder is found even where nothing may be written: finding writes nothing.
  if (auto existing = TRY(live_child(tree, parent, name))) {
    // A live file with the same name blocks the folder whether or not exist_ok is set.
    if (existing->kind != "folder") {
      return tl::unexpected(Refusal(409, fmt::format("Здесь уже есть файл «{}»", name)));
    }
    if (!exist_ok) {
      return tl::unexpected(Refusal(409, fmt::format("Папка «{}» уже есть", name)));
    }
    return nlohmann::json{{"id", existing->id}, {"created", false}};
  }
  TRY(check_write(caller.account, tree, parent));
  auto tx = TRY(Transaction::begin(db_));
  Id id = TRY(insert_folder(tree, parent, name));
  TRY(tx.commit());
  return nlohmann::json{{"id", id}, {"created", true}};
}

// Answers the folder's breadcrumb path and its children, leaving out rows marked deleted.
Outcome<nlohmann::json> Disk::list_folder(Id account, Id folder) {
  std::lock_guard lock(mutex_);
  auto node = TRY(visible_node(account, folder));
  if (node.kind != "folder") return tl::unexpected(Refusal(400, "Это не папка"));
  nlohmann::json path = nlohmann::json::array();
  for (const auto& step : TRY(path_to(node))) path.push_back(folder_item_json(step));
  // `kind = 'file'` sorts as 0 for folders and 1 for files, so folders come first and each group
  // is ordered by name.
  auto stmt = TRY(db_.prepare(std::string("SELECT ") + kNodeColumns +
                              " FROM nodes WHERE parent_id = ?1 AND deleted = 0 "
                              "ORDER BY kind = 'file', name"));
  stmt.bind(folder);
  nlohmann::json items = nlohmann::json::array();
  while (TRY(stmt.step())) items.push_back(folder_item_json(read_node(stmt)));
  return nlohmann::json{{"id", node.id}, {"name", node.name}, {"path", path}, {"items", items}};
}

Outcome<nlohmann::json> Disk::patch_node(const Caller& caller, Id id, const MoveRequest& request) {
  std::lock_guard lock(mutex_);
  auto node = TRY(visible_node(caller.account, id));
  // Without `move` the node keeps its parent and only the name changes, so the second write check
  // below is skipped.
  std::optional<Id> target = request.move ? request.parent_id : node.parent_id;
  TRY(check_node_name(request.name));
  TRY(check_parent(node.tree, target));
  // Write access is needed where the node is now and, if its parent changes, also at the target.
  TRY(check_write(caller.account, node.tree, node.parent_id));
  if (target != node.parent_id) TRY(check_write(caller.account, node.tree, target));
  auto tx = TRY(Transaction::begin(db_));
  TRY(rename_or_move(node, target, request.name));
  TRY(tx.commit());
  return folder_item_json(TRY(live_node(id)));
}

Outcome<StoredContent> Disk::version_content(const NodeInfo& node, std::optional<Id> version) {
  // An explicit version wins over the node's current one. The query also requires the version to
  // belong to this node, so another file's version id gives a 404.
  const Id wanted = version.value_or(node.version_id.value_or(0));
  auto stmt = TRY(db_.prepare("SELECT size, content FROM versions WHERE id = ?1 AND node_id = ?2"));
  stmt.bind(wanted, node.id);
  if (!TRY(stmt.step())) return tl::unexpected(Refusal(404, "Версия не найдена"));
  return TRY(contents_.read(wanted, stmt.text(1), stmt.int64(0)));
}

Outcome<StoredContent> Disk::download(const Caller& caller, Id id, std::optional<Id> version) {
  std::lock_guard lock(mutex_);
  auto node = TRY(visible_node(caller.account, id));
  if (node.kind != "file") return tl::unexpected(Refusal(400, "Это папка, её нельзя скачать"));
  return version_content(node, version);
}

// One page of the tree's nodes with seq above `since`, in seq order. Deleted rows are included
// because the query does not filter on them.
Outcome<nlohmann::json> Disk::feed_page(const Tree& tree, std::int64_t since) {
  auto stmt = TRY(db_.prepare(std::string("SELECT ") + kNodeColumns +
                              " FROM nodes WHERE tree_kind = ?1 AND owner = ?2 AND seq > ?3 "
                              "ORDER BY seq LIMIT ?4"));
  // One row beyond the page size is fetched only to learn whether more follow. With page_size 100
  // and 101 rows back, `more` is true and the 101st row is cut off.
  stmt.bind(static_cast<int>(tree.kind), tree.owner, since, options_.page_size + 1);
  std::vector<NodeInfo> nodes;
  while (TRY(stmt.step())) nodes.push_back(read_node(stmt));
  bool more = nodes.size() > options_.page_size;
  if (more) nodes.resize(options_.page_size);
  std::int64_t cursor = since;
  if (more) {
    // The last returned seq becomes the cursor, so passing it as `since` resumes right after this
    // page.
    cursor = nodes.back().seq;
  } else {
    // Every change up to the newest one has now been seen.
    auto seq = TRY(db_.prepare("SELECT value FROM meta WHERE key = 'seq'"));
    // On the final page the cursor jumps to the stored global seq, which may be above any seq in
    // this tree. If the meta row is missing, the cursor stays at `since`.
    if (TRY(seq.step())) cursor = seq.int64(0);
  }
  nlohmann::json items = nlohmann::json::array();
  for (const auto& node : nodes) items.push_back(sync_node_json(node));
  return nlohmann::json{{"items", items}, {"cursor", cursor}, {"more", more}};
}

Outcome<nlohmann::json> Disk::changes(const Caller& caller, std::int64_t since) {
  std::lock_guard lock(mutex_);
  return feed_page(Tree::personal(caller.account), since);
}

// Same feed for the caller's company tree, plus the company's name, scope, editable flag and the
// ids of its non-deleted read-only nodes.
Outcome<nlohmann::json> Disk::company_changes(const Caller& caller, std::int64_t since) {
  std::lock_guard lock(mutex_);
  auto company = TRY(company_of(caller.account));
  // A missing membership and a missing company row give the same 404.
  if (!company) return tl::unexpected(Refusal(404, "Аккаунт не состоит в компании"));
  auto info = TRY(db_.prepare("SELECT name, scope, editable FROM companies WHERE id = ?1"));
  info.bind(*company);
  if (!TRY(info.step())) return tl::unexpected(Refusal(404, "Аккаунт не состоит в компании"));
  auto page = TRY(feed_page(Tree::company(*company), since));
  page["company"] = info.text(0);
  page["scope"] = info.text(1);
  page["editable"] = info.int64(2) != 0;
  // The read-only list is sent whole on every page; it is not paged with the feed.
  auto readonly = TRY(
      db_.prepare("SELECT r.node_id FROM company_readonly r JOIN nodes n ON n.id = r.node_id "
                  "WHERE n.tree_kind = ?1 AND n.owner = ?2 AND n.deleted = 0 ORDER BY r.node_id"));
  readonly.bind(static_cast<int>(TreeKind::company), *company);
  page["readonly"] = nlohmann::json::array();
  while (TRY(readonly.step())) page["readonly"].push_back(readonly.int64(0));
  return page;
}

}  // namespace ostrel::devdisk
