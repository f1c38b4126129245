// The disk tree (table `remote`).
#include "store/tree_tables.h"

#include <string>

namespace ostrel::store {

namespace {

// ON CONFLICT(id) overwrites every column, so when one batch holds an id twice the later copy's
// values remain; the placeholders follow the order of the execute call below.
constexpr char kUpsertNode[] =
    "INSERT INTO remote (id, parent_id, kind, name, version_id, sha256, size, deleted) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(id) DO UPDATE SET parent_id = ?2, "
    "kind = ?3, name = ?4, version_id = ?5, sha256 = ?6, size = ?7, deleted = ?8";

// An unchanged cursor is not written again, so a quiet feed changes nothing.
constexpr char kUpsertCursor[] =
    "INSERT INTO config (key, value) VALUES ('cursor', ?1) "
    "ON CONFLICT(key) DO UPDATE SET value = ?1 WHERE value IS NOT ?1";

}  // namespace

Result<void> TreeTables::write_tree(std::span<const RemoteNode> nodes, std::int64_t cursor) {
  auto locked = file_.lock();
  return locked.transaction("сохранение изменений", [&]() -> Result<void> {
    if (!nodes.empty()) {
      // The lambda gives every node failure the one label "запись дерева диска", and its Statement
      // goes out of scope before the cursor is written, which resets the kept statement first.
      auto written = [&]() -> Result<void> {
        // Prepared on first use and then reused; each execute resets it and rebinds all eight
        // values, so no value of one node carries over to the next.
        auto statement = TRY(locked.connection().kept(kUpsertNode));
        for (const RemoteNode& node : nodes) {
          auto done = statement.execute(node.id, node.parent_id, to_text(node.kind), node.name,
                                        node.version_id, node.sha256, node.size, node.deleted);
          if (!done) return done;
        }
        return {};
      }();
      // An empty span skips this block, so only the cursor is stored.
      if (!written) return tl::unexpected(sqlite::labelled("запись дерева диска", written.error()));
    }
    // The cursor is stored as text; when it equals the stored value, the WHERE clause leaves the
    // row untouched.
    TRY(locked.run("запись курсора", kUpsertCursor, std::to_string(cursor)));
    locked.uncount_last_changes();
    return {};
  });
}

Result<std::int64_t> TreeTables::remote_row_count() {
  auto locked = file_.lock();
  // SQLite counts a whole table without reading its rows.
  auto count = TRY(locked.connection().kept("SELECT count(*) FROM remote"));
  // If the count query yields no row, the result is zero.
  if (!TRY(count.step())) return 0;
  return sqlite::RowReader(count).integer(0);
}

Result<void> TreeTables::read_remote_tree(const std::function<void(const RemoteNodeView&)>& visit) {
  auto locked = file_.lock();
  auto statement = TRY(locked.connection().kept(
      "SELECT id, parent_id, kind, name, version_id, sha256, size FROM remote WHERE deleted = 0 "
      "ORDER BY id"));
  while (TRY(statement.step())) {
    sqlite::RowReader row(statement);
    // Every column is read before the single ok() check: RowReader records the first bad column,
    // so one check covers all seven.
    const RemoteNodeView node{.id = row.integer(0),
                              .parent_id = row.nullable_integer(1),
                              .kind = node_kind_from(row.text_view(2)),
                              .name = row.text_view(3),
                              .version_id = row.nullable_integer(4),
                              .sha256 = row.nullable_text_view(5),
                              .size = row.integer(6)};
    if (!row.ok()) return fail(row.error_text());
    // The string views in `node` point into the statement's memory, so they are invalid after the
    // next step; `visit` must copy anything it keeps.
    visit(node);
  }
  return {};
}

Result<void> TreeTables::reset_tree() {
  return file_.lock().script("сброс дерева диска",
                             "DELETE FROM remote; DELETE FROM config WHERE key = 'cursor';");
}

Result<std::vector<RemoteNode>> load_remote_tree(TreeTables& tree) {
  std::vector<RemoteNode> nodes;
  // This count includes deleted rows, so the reservation can exceed what is pushed.
  nodes.reserve(static_cast<std::size_t>(TRY(tree.remote_row_count())));
  TRY(tree.read_remote_tree([&](const RemoteNodeView& node) {
    // Each view is copied into owned strings because it lasts only for this call; deleted is false
    // because the read skips deleted rows.
    nodes.push_back(
        RemoteNode{.id = node.id,
                   .parent_id = node.parent_id,
                   .kind = node.kind,
                   .name = std::string(node.name),
                   .version_id = node.version_id,
                   .sha256 = node.sha256 ? std::optional<std::string>(*node.sha256) : std::nullopt,
                   .size = node.size,
                   .deleted = false});
  }));
  return nodes;
}

}  // namespace ostrel::store
