// A SQLite VFS over the default one whose writes to write-ahead logs can be made to
// fail with a chosen result code, to see what a failing commit does. Registered for the object's
// lifetime under kName; open a file through it with the URI "file:PATH?vfs=<kName>".
#pragma once

#include <sqlite3.h>

#include <atomic>

namespace ostrel::store {

class FaultVfs {
 public:
  static constexpr char kName[] = "ostrel-fault";

  FaultVfs();
  ~FaultVfs();
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  // SQLITE_OK lets writes through again.
  void fail_log_writes(int result_code) { log_write_result_ = result_code; }

 private:
  struct File;
  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* out_flags) noexcept;
  static const sqlite3_io_methods kMethods;

  sqlite3_vfs vfs_;
  sqlite3_vfs* base_;
  std::atomic<int> log_write_result_ = SQLITE_OK;
};

}  // namespace ostrel::store
