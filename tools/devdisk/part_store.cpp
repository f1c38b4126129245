/*
 * Keeps each upload's parts until the upload is finished. Parts of at most 64 KiB go in the
 * upload_parts table and larger ones go in files named "<upload>.<index>". put and for_each_piece
 * each choose the place from the part's size, so a part is found again only when the bytes given
 * to put are layout.bytes_of(index) long. open makes the folder first, for_each_piece hands parts
 * back in index order, and drop removes only the files.
 */
#include "devdisk/part_store.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <span>

#include <fmt/format.h>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "devdisk/storage_files.h"

namespace ostrel::devdisk {
namespace {

// Parts up to this size are rows: a file's creation and removal cost more than a row.
constexpr std::int64_t kRowPartBytes = 64 << 10;
// A large part is read back in pieces of this size.
constexpr std::size_t kPieceBytes = 1 << 20;

}  // namespace

Result<PartStore> PartStore::open(const std::string& folder) {
  TRY(make_storage_folder(folder));
  return PartStore(folder);
}

// An empty folder keeps every part as a row. Otherwise, with kRowPartBytes at 65536, a 65536-byte
// part is a row and a 65537-byte part is a file.
bool PartStore::as_row(std::int64_t bytes) const {
  return folder_.empty() || bytes <= kRowPartBytes;
}

// For example, folder "parts", upload 7 and index 3 give "parts/7.3".
std::string PartStore::path_of(std::int64_t upload, std::int64_t index) const {
  return fmt::format("{}/{}.{}", folder_, upload, index);
}

Result<void> PartStore::put(Db& db, const PartLayout& layout, std::int64_t index,
                            std::string_view bytes) {
  if (as_row(static_cast<std::int64_t>(bytes.size()))) {
    auto stmt = TRY(db.prepare(
        "INSERT OR REPLACE INTO upload_parts (upload_id, idx, bytes) VALUES (?1, ?2, ?3)"));
    // INSERT OR REPLACE lets a part that is sent again take the place of the earlier row rather
    // than fail on the existing key.
    return stmt.bind(layout.upload, index, Blob{bytes}).run();
  }
  // O_TRUNC makes a shorter resend replace the whole file, so no tail of the earlier copy is left
  // behind.
  UniqueFd out(::open(path_of(layout.upload, index).c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.valid()) return storage_error(errno);
  if (auto written = write_all(out.get(), std::as_bytes(std::span(bytes))); !written) {
    return storage_error(written.error());
  }
  // release hands the descriptor over, so UniqueFd does not close it a second time. The result of
  // close is checked because a write failure can first show up there.
  if (::close(out.release()) != 0) return storage_error(errno);
  return {};
}

Result<bool> PartStore::for_each_piece(
    Db& db, const PartLayout& layout,
    const std::function<Result<void>(std::string_view)>& take) const {
  // One buffer serves the file parts of every index, so it is allocated only once.
  std::string piece;
  for (std::int64_t index = 0; index < layout.parts; ++index) {
    if (as_row(layout.bytes_of(index))) {
      auto stmt =
          TRY(db.prepare("SELECT bytes FROM upload_parts WHERE upload_id = ?1 AND idx = ?2"));
      stmt.bind(layout.upload, index);
      // When no row matches, the part was never stored. The caller gets false, after take has
      // already seen every earlier part.
      if (!TRY(stmt.step())) return false;
      TRY(take(stmt.text(0)));
      continue;
    }
    UniqueFd in(::open(path_of(layout.upload, index).c_str(), O_RDONLY | O_CLOEXEC));
    // errno is read straight after open. ENOENT means the part is missing, and any other error is
    // a storage failure.
    if (!in.valid() && errno == ENOENT) return false;
    if (!in.valid()) return storage_error(errno);
    piece.resize(kPieceBytes);
    for (;;) {
      auto read = read_full(in.get(), std::as_writable_bytes(std::span(piece)));
      if (!read) return storage_error(read.error());
      if (*read > 0) TRY(take(std::string_view(piece).substr(0, *read)));
      // A read shorter than the buffer ends the file. A 2.5 MiB part goes out as 1, 1 and 0.5 MiB.
      // A part of exactly 2 MiB ends with a read of 0, which take never sees.
      if (*read < piece.size()) break;
    }
  }
  return true;
}

void PartStore::drop(const PartLayout& layout) {
  for (std::int64_t index = 0; index < layout.parts; ++index) {
    // Errors from unlink are ignored. Row parts need nothing here because they go with the
    // upload's row.
    if (!as_row(layout.bytes_of(index))) (void)::unlink(path_of(layout.upload, index).c_str());
  }
}

}  // namespace ostrel::devdisk
