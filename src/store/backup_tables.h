// The backup sources (table `backup_sources`) and the file lists of their copies (table
// `backup_files`), held by state.db only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/database_file.h"
#include "store/rows.h"

namespace ostrel::store {

class BackupTables {
 public:
  explicit BackupTables(DatabaseFile& file) : file_(file) {}

  // --- Sources ---

  // All sources by ascending id; rows that cannot be read are left out.
  Result<std::vector<BackupSource>> list_sources();
  // The source with `id`; absent when there is none or its row cannot be read.
  Result<std::optional<BackupSource>> find_source(std::int64_t id);
  // A new source in state "waiting"; returns its id. Label "добавление папки в копию".
  Result<std::int64_t> add_source(std::string_view path, std::string_view name, SourceKind kind,
                                  std::int64_t every_hours);
  // Forgets the source and its file list. Labels "удаление списка файлов копии",
  // "удаление папки из копии".
  Result<void> remove_source(std::int64_t id);
  // Label "расписание копии".
  Result<void> set_schedule(std::int64_t id, std::int64_t every_hours);
  // Label "папка копии".
  Result<void> set_remote_folder(std::int64_t id, std::int64_t remote_id);
  // Remembers which folder the source is (device and inode of its root). Label "папка копии".
  Result<void> set_source_root(std::int64_t id, std::int64_t device, std::int64_t inode);
  // Sources left "running" by a program that ended during their copy go back to "waiting";
  // their ids. Label "восстановление копий".
  Result<std::vector<std::int64_t>> recover_interrupted_runs();
  // Stores the start time, state "running" and an empty message. Label "начало копии".
  Result<void> start_run(std::int64_t id, std::int64_t now);
  // Stores state and message, and `last_ok` when `end_time` is given (an absent one
  // keeps the stored value). Label "итог копии".
  Result<void> finish_run(std::int64_t id, std::optional<std::int64_t> end_time, SourceState state,
                          std::string_view message);

  // --- Files ---

  // The source's file list; rows that cannot be read are left out.
  Result<BackupFileMap> load_files(std::int64_t source_id);
  // Inserts or replaces. Label "запись файла копии".
  Result<void> put_file(std::int64_t source_id, std::string_view path, const BackupFile& file);
  // In one transaction marks each path gone. All or nothing. Labels "транзакция",
  // "отметка удалённого", "сохранение отметок".
  Result<void> mark_gone(std::int64_t source_id, std::span<const std::string> paths);
  // Files present, their bytes, files gone; (0, 0, 0) also when the query fails.
  FileTotals file_totals(std::int64_t source_id);
  // The totals of every source id that has files, in one query; a source without files is
  // absent. Empty also when the query fails: totals are only shown.
  std::map<std::int64_t, FileTotals> all_totals();

 private:
  DatabaseFile& file_;
};

}  // namespace ostrel::store
