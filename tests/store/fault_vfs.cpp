/*
 * Wraps SQLite's default VFS so that writes to write-ahead log files can be made to fail with a
 * chosen result code, while everything else passes through unchanged. The constructor copies the
 * default VFS and enlarges each file object to hold a File header followed by the default VFS's
 * own file object. It replaces only xOpen and registers the copy under kName. open fills the
 * header, opens the real file into the trailing space and points SQLite at kMethods, whose entries
 * forward each call to the real file. Only xWrite consults log_write_result_, which
 * fail_log_writes sets.
 */
#include "fault_vfs.h"

namespace ostrel::store {

// Our header, followed in the same allocation by the default VFS's own file object.
struct FaultVfs::File {
  // Must stay the first member: SQLite hands this address back as a sqlite3_file*, and File::of
  // turns it back into a File by a cast.
  sqlite3_file base;
  FaultVfs* owner;
  bool is_log;

  // The default VFS's file object starts right after this header, in the space that the enlarged
  // szOsFile reserves.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  static File* of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
  static sqlite3_file* real(sqlite3_file* file) { return of(file)->real(); }
  // The real file's method table, filled in by the default VFS's xOpen; each kMethods entry calls
  // through it.
  static const sqlite3_io_methods& io(sqlite3_file* file) { return *real(file)->pMethods; }
};

namespace {
using OsFile = sqlite3_file;
}

// Version 3 tells SQLite the table also carries the shared-memory and memory-map entries.
const sqlite3_io_methods FaultVfs::kMethods = {
    .iVersion = 3,
    .xClose =
        [](OsFile* f) noexcept { return FaultVfs::File::io(f).xClose(FaultVfs::File::real(f)); },
    .xRead =
        [](OsFile* f, void* data, int n, sqlite3_int64 offset) noexcept {
          return FaultVfs::File::io(f).xRead(FaultVfs::File::real(f), data, n, offset);
        },
    .xWrite =
        [](OsFile* f, const void* data, int n, sqlite3_int64 offset) noexcept {
          auto* self = FaultVfs::File::of(f);
          // The fault code is read on each write, so a change made by fail_log_writes takes effect
          // from the next write on.
          const int fault = self->owner->log_write_result_;
          // Only log files fail, and they fail before the real file is reached, so nothing of that
          // write lands on disk. Database files and other files are written normally.
          if (self->is_log && fault != SQLITE_OK) return fault;
          return FaultVfs::File::io(f).xWrite(self->real(), data, n, offset);
        },
    .xTruncate =
        [](OsFile* f, sqlite3_int64 size) noexcept {
          return FaultVfs::File::io(f).xTruncate(FaultVfs::File::real(f), size);
        },
    .xSync =
        [](OsFile* f, int flags) noexcept {
          return FaultVfs::File::io(f).xSync(FaultVfs::File::real(f), flags);
        },
    .xFileSize =
        [](OsFile* f, sqlite3_int64* size) noexcept {
          return FaultVfs::File::io(f).xFileSize(FaultVfs::File::real(f), size);
        },
    .xLock =
        [](OsFile* f, int lock) noexcept {
          return FaultVfs::File::io(f).xLock(FaultVfs::File::real(f), lock);
        },
    .xUnlock =
        [](OsFile* f, int lock) noexcept {
          return FaultVfs::File::io(f).xUnlock(FaultVfs::File::real(f), lock);
        },
    .xCheckReservedLock =
        [](OsFile* f, int* out) noexcept {
          return FaultVfs::File::io(f).xCheckReservedLock(FaultVfs::File::real(f), out);
        },
    .xFileControl =
        [](OsFile* f, int op, void* arg) noexcept {
          return FaultVfs::File::io(f).xFileControl(FaultVfs::File::real(f), op, arg);
        },
    .xSectorSize =
        [](OsFile* f) noexcept {
          return FaultVfs::File::io(f).xSectorSize(FaultVfs::File::real(f));
        },
    .xDeviceCharacteristics =
        [](OsFile* f) noexcept {
          return FaultVfs::File::io(f).xDeviceCharacteristics(FaultVfs::File::real(f));
        },
    .xShmMap =
        [](OsFile* f, int page, int size, int extend, void volatile** out) noexcept {
          return FaultVfs::File::io(f).xShmMap(FaultVfs::File::real(f), page, size, extend, out);
        },
    .xShmLock =
        [](OsFile* f, int offset, int n, int flags) noexcept {
          return FaultVfs::File::io(f).xShmLock(FaultVfs::File::real(f), offset, n, flags);
        },
    .xShmBarrier =
        [](OsFile* f) noexcept { FaultVfs::File::io(f).xShmBarrier(FaultVfs::File::real(f)); },
    .xShmUnmap =
        [](OsFile* f, int remove) noexcept {
          return FaultVfs::File::io(f).xShmUnmap(FaultVfs::File::real(f), remove);
        },
    .xFetch =
        [](OsFile* f, sqlite3_int64 offset, int n, void** out) noexcept {
          return FaultVfs::File::io(f).xFetch(FaultVfs::File::real(f), offset, n, out);
        },
    .xUnfetch =
        [](OsFile* f, sqlite3_int64 offset, void* page) noexcept {
          return FaultVfs::File::io(f).xUnfetch(FaultVfs::File::real(f), offset, page);
        },
};

// Passing nullptr to sqlite3_vfs_find gives the current default VFS, which all file work is handed
// on to.
FaultVfs::FaultVfs() : base_(sqlite3_vfs_find(nullptr)) {
  vfs_ = *base_;
  // Each file SQLite allocates for this VFS gets room for the File header plus the default VFS's
  // own file object.
  vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
  vfs_.zName = kName;
  // open reads pAppData to get back to this object and its fault setting.
  vfs_.pAppData = this;
  vfs_.pNext = nullptr;
  vfs_.xOpen = &FaultVfs::open;
  // The second argument 0 registers the VFS without making it the default, so only connections
  // that name kName in their URI use it.
  sqlite3_vfs_register(&vfs_, 0);
}

// Unregisters on destruction, so the object must outlive every connection opened through it.
FaultVfs::~FaultVfs() { sqlite3_vfs_unregister(&vfs_); }

int FaultVfs::open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                   int* out_flags) noexcept {
  auto* owner = static_cast<FaultVfs*>(vfs->pAppData);
  File* self = File::of(file);
  self->owner = owner;
  // SQLITE_OPEN_WAL marks a write-ahead log, the only kind of file whose writes can be made to
  // fail.
  self->is_log = (flags & SQLITE_OPEN_WAL) != 0;
  const int rc = owner->base_->xOpen(owner->base_, name, self->real(), flags, out_flags);
  // If the real open left no methods, pMethods stays null, so SQLite will not call xClose on a
  // file that was never opened. Otherwise every call goes through kMethods.
  self->base.pMethods = self->real()->pMethods != nullptr ? &kMethods : nullptr;
  return rc;
}

}  // namespace ostrel::store
