// The entries as a pass reads and writes them: the last synced state of each local path.
//
// Each call runs one statement under the database's lock; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/tree_views.h"
#include "store/database.h"

namespace ostrel::engine {

// Every entry of `database`.
Result<EntryTable> load_entry_table(store::Database& database);

// Records `path` as in sync with the node, clearing `missing` and `restore`. Label
// "запись состояния файла".
Result<void> write_entry(store::Database& database, std::string_view path, std::int64_t node_id,
                         NodeKind kind, std::optional<std::int64_t> version_id,
                         std::optional<std::string> sha256, std::int64_t size, std::int64_t mtime);

// Marks `path` and everything below it as deleted on the computer, waiting for the
// user. Label "отметка записи".
Result<void> mark_missing(store::Database& database, std::string_view path);

}  // namespace ostrel::engine
