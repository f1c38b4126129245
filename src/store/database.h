// The two database files and the table groups each holds.
//
// Both files hold the same seven tables. A Database (company.db) gives its code the settings and
// the disk tree with its entries; a StateDatabase (state.db) gives the backup tables and the
// activity too. Each is one DatabaseFile, one SQLite connection behind one mutex, safe for
// concurrent use from any number of threads; its groups lock it for each operation. Share it
// through the std::shared_ptr that open() returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "store/activity_table.h"
#include "store/backup_tables.h"
#include "store/database_file.h"
#include "store/folder_choices.h"
#include "store/rows.h"
#include "store/settings.h"
#include "store/settings_keys.h"
#include "store/tree_tables.h"

namespace ostrel::store {

class Database {
 protected:
  struct PrivateTag {};

 public:
  // Opens `path` (a file name or a "file:" URI), giving the settings and the tree tables; see
  // DatabaseFile::open_connection.
  static Result<std::shared_ptr<Database>> open(const std::string& path);

  Database(PrivateTag, sqlite::Connection connection, Tables tables)
      : file_(std::move(connection), tables) {}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Settings& settings() { return settings_; }
  TreeTables& tree() { return tree_; }
  FolderChoiceTable& folder_choices() { return folder_choices_; }

  // See DatabaseFile::change_count.
  std::int64_t change_count() { return file_.change_count(); }
  // Forgets the tree, the entries, the cursor, the activity and any backup history; see
  // DatabaseFile::reset_sync. Label "сброс синхронизации".
  Result<void> reset_sync() { return file_.reset_sync(); }

 protected:
  DatabaseFile file_;

 private:
  Settings settings_{file_};
  TreeTables tree_{file_};
  FolderChoiceTable folder_choices_{file_};
};

class StateDatabase : public Database {
 public:
  // Opens `path`, giving the backup tables as well.
  static Result<std::shared_ptr<StateDatabase>> open(const std::string& path);

  StateDatabase(PrivateTag tag, sqlite::Connection connection)
      : Database(tag, std::move(connection), Tables::sync_and_backup) {}

  BackupTables& backup() { return backup_; }
  ActivityTable& activity() { return activity_; }

 private:
  BackupTables backup_{file_};
  ActivityTable activity_{file_};
};

}  // namespace ostrel::store
