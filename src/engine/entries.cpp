/*
 * Reads the whole entry table into memory and writes single entries back through the database's
 * tree store. load_entry_table reserves room from the row count, adds every row and then seals the
 * table. write_entry and mark_missing each make one tree call.
 */
#include "engine/entries.h"

#include <utility>

namespace ostrel::engine {

Result<EntryTable> load_entry_table(store::Database& database) {
  EntryTable table;
  // The count only reserves room; the rows read next decide what the table holds.
  table.reserve(static_cast<std::size_t>(TRY(database.tree().entry_count())));
  TRY(database.tree().read_entries([&](const store::EntryView& entry) {
    // A row's hash passes through table.keep() before it goes into the record; a row without a
    // hash records none.
    table.add(entry.path,
              EntryRecord{
                  .node_id = entry.node_id,
                  .kind = entry.kind,
                  .version_id = entry.version_id,
                  .sha256 = entry.sha256 ? std::optional(table.keep(*entry.sha256)) : std::nullopt,
                  .size = entry.size,
                  .mtime = entry.mtime,
                  .missing = entry.missing,
                  .restore = entry.restore});
  }));
  // Sealed once every row is in, before the table is handed back.
  table.seal();
  return table;
}

Result<void> write_entry(store::Database& database, std::string_view path, std::int64_t node_id,
                         NodeKind kind, std::optional<std::int64_t> version_id,
                         std::optional<std::string> sha256, std::int64_t size, std::int64_t mtime) {
  // Writing an entry always clears missing and restore, so a path that was marked deleted counts
  // as present again.
  return database.tree().put_entry(
      path, store::Entry{node_id, kind, version_id, std::move(sha256), size, mtime,
                         /*missing=*/false, /*restore=*/false});
}

Result<void> mark_missing(store::Database& database, std::string_view path) {
  // Setting missing also clears restore, so a restore request on the path is dropped.
  return database.tree().mark_entries(path, /*missing=*/true, /*restore=*/false);
}

}  // namespace ostrel::engine
