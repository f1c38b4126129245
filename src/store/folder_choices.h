// The user's choices about which folders of a disk tree sync (table `folder_choices`, one per
// database file, so one per tree): a folder left out, a new folder waiting for the user, or a
// folder taken in again that is not to be asked about.
//
// A choice names the folder's node, so a rename or a move on the disk keeps it. `local_path` is
// where the folder lay on this computer when it was left out: what stays there (files changed
// here or never synced) is kept out of sync even after the folder moves on the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/database_file.h"

namespace ostrel::store {

enum class FolderChoice { excluded, waiting, included };

// "excluded", "waiting", "included".
std::string_view to_text(FolderChoice choice);
std::optional<FolderChoice> folder_choice_from(std::string_view text);

struct FolderChoiceRow {
  std::int64_t node_id = 0;
  FolderChoice choice = FolderChoice::excluded;
  std::string local_path;  // excluded: where its leftovers stay; waiting: its path when seen
  std::int64_t size = 0;   // waiting: the total of its files when seen

  bool operator==(const FolderChoiceRow&) const = default;
};

class FolderChoiceTable {
 public:
  explicit FolderChoiceTable(DatabaseFile& file) : file_(file) {}

  // Every choice, by node id; rows that cannot be read are left out.
  Result<std::vector<FolderChoiceRow>> load();
  // Inserts or replaces every row by node id, all in one transaction. Labels "выбор папок",
  // "сохранение выбора папок".
  Result<void> choose(std::span<const FolderChoiceRow> rows);
  // Removes the choices of these nodes. Label "выбор папок".
  Result<void> forget(std::span<const std::int64_t> node_ids);

 private:
  DatabaseFile& file_;
};

}  // namespace ostrel::store
