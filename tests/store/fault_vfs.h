// A SQLite VFS over the default one whose writes to write-ahead logs can be made to
// fail, to see what a failing commit does. Registered for the object's lifetime under
// kName; open a file through it with the URI "file:PATH?vfs=<kName>".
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

  void fail_log_writes(bool fail) { fail_log_writes_ = fail; }

 private:
  struct File;
  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* out_flags) noexcept;
  static const sqlite3_io_methods kMethods;

  sqlite3_vfs vfs_;
  sqlite3_vfs* base_;
  std::atomic<bool> fail_log_writes_ = false;
};

}  // namespace ostrel::store
