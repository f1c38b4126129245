// The disk tree of a database file as the changes feed reported it (table `remote`) and the last
// synced state of each local path (table `entries`).
//
// Each table has one read path, a visitor that sees every row in place without copying it;
// load_remote_tree and load_entries below make a copy for callers that want one.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/database_file.h"
#include "store/rows.h"

namespace ostrel::store {

// Which entries a read hands over.
enum class EntryRows { all, missing };

class TreeTables {
 public:
  explicit TreeTables(DatabaseFile& file) : file_(file) {}

  // --- The disk tree ---

  // In one transaction: inserts or replaces every node by id, in order (a later copy
  // of an id wins), then stores `cursor`. All or nothing. Labels "транзакция",
  // "запись дерева диска", "запись курсора", "сохранение изменений".
  Result<void> write_tree(std::span<const RemoteNode> nodes, std::int64_t cursor);
  // Every node that is not deleted, by ascending id, handed to `visit` one at a time without
  // copying it (each view lasts for its call only); `visit` must not use this file. Fails with
  // the database's error text when a row cannot be read, after the rows before it were visited.
  Result<void> read_remote_tree(const std::function<void(const RemoteNodeView&)>& visit);
  // The number of rows in `remote`, deleted ones too: room to reserve before reading the tree.
  Result<std::int64_t> remote_row_count();
  // Empties the mirror and removes the cursor. Label "сброс дерева диска".
  Result<void> reset_tree();

  // --- The entries ---

  // The entries `rows` names, in no particular order, handed to `visit` as read_remote_tree
  // does.
  Result<void> read_entries(const std::function<void(const EntryView&)>& visit,
                            EntryRows rows = EntryRows::all);
  // The number of entries.
  Result<std::int64_t> entry_count();
  // Inserts or replaces. Label "запись состояния файла".
  Result<void> put_entry(std::string_view path, const Entry& entry);
  // Removes one row, not the rows below it. Label "удаление состояния".
  Result<void> delete_entry(std::string_view path);
  // Renames one row. Label "перенос записи".
  Result<void> move_entry(std::string_view old_path, std::string_view new_path);
  // Re-roots every row below `old_path` under `new_path` (not the row of `old_path`
  // itself). Label "перенос вложенных записей".
  Result<void> move_entry_children(std::string_view old_path, std::string_view new_path);
  // Sets both flags on `path` and everything below it. Label "отметка записи".
  Result<void> mark_entries(std::string_view path, bool missing, bool restore);

 private:
  DatabaseFile& file_;
};

// Every node that is not deleted (`deleted` is false in all of them), by ascending id.
Result<std::vector<RemoteNode>> load_remote_tree(TreeTables& tree);
// The entries `rows` names, keyed by path. Fails when a row cannot be read.
Result<EntryMap> load_entries(TreeTables& tree, EntryRows rows = EntryRows::all);

}  // namespace ostrel::store
