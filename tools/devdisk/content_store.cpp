/*
 * Stores each version's content either as row bytes in memory or as a file in the store's folder,
 * with the choice made when writing begins. begin picks the form from the announced size,
 * NewContent gathers the bytes through append, and place renames the temporary file to the version
 * id once that id exists. read makes the same choice in reverse by comparing the row's byte count
 * with the recorded size, and whole turns either form into one string. A NewContent that is never
 * placed removes its temporary file when destroyed.
 */
#include "devdisk/content_store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "base/fd_io.h"
#include "devdisk/storage_files.h"

namespace ostrel::devdisk {
namespace {

// Contents up to this size are rows: a file's creation costs more than a row.
constexpr std::int64_t kRowContentBytes = 64 << 10;

// A content file is named by the decimal version id alone inside the folder, for example
// folder/42.
std::string version_path(const std::string& folder, Id version) {
  return fmt::format("{}/{}", folder, version);
}

}  // namespace

// The source's temp path is emptied through exchange, so the moved-from object's destructor does
// not unlink a file that this object now owns.
NewContent::NewContent(NewContent&& other) noexcept
    : folder_(std::move(other.folder_)),
      temp_path_(std::exchange(other.temp_path_, {})),
      file_(std::move(other.file_)),
      bytes_(std::move(other.bytes_)),
      size_(other.size_) {}

NewContent::~NewContent() {
  if (!temp_path_.empty()) (void)::unlink(temp_path_.c_str());
}

Result<void> NewContent::append(std::string_view bytes) {
  // size_ counts the bytes before the write, so it grows even when the file write fails.
  size_ += static_cast<std::int64_t>(bytes.size());
  if (temp_path_.empty()) {
    bytes_.append(bytes);
    return {};
  }
  if (auto written = write_all(file_.get(), std::as_bytes(std::span(bytes))); !written) {
    return storage_error(written.error());
  }
  return {};
}

Result<void> NewContent::place(Id version) {
  if (temp_path_.empty()) return {};
  // The descriptor is closed before the rename. If close fails, the temp path is kept, so the
  // destructor still removes the file.
  if (::close(file_.release()) != 0) return storage_error(errno);
  if (::rename(temp_path_.c_str(), version_path(folder_, version).c_str()) != 0) {
    return storage_error(errno);
  }
  // An empty temp path marks the file as placed, so the destructor leaves it alone.
  temp_path_.clear();
  return {};
}

Result<ContentStore> ContentStore::open(const std::string& folder) {
  TRY(make_storage_folder(folder));
  return ContentStore(folder);
}

std::int64_t ContentStore::max_bytes() const {
  // Gives 1000000000 bytes when every content is a row, and 2^40 = 1099511627776 bytes when large
  // contents go to files.
  return folder_.empty() ? 1'000'000'000 : std::int64_t{1} << 40;
}

Result<NewContent> ContentStore::begin(std::int64_t size) const {
  // A size of 65536 stays a row, while 65537 opens a temporary file when the store has a folder. A
  // negative size reserves nothing.
  if (folder_.empty() || size <= kRowContentBytes) {
    NewContent row;
    row.bytes_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    return row;
  }
  std::string temp = folder_ + "/new.XXXXXX";
  // mkostemp fills in the XXXXXX in place, so temp holds the real path afterwards.
  UniqueFd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (!file.valid()) return storage_error(errno);
  return NewContent(folder_, std::move(temp), std::move(file));
}

Result<StoredContent> ContentStore::read(Id version, std::string row_bytes,
                                         std::int64_t size) const {
  // Row bytes whose length equals size are the content itself; a 0-byte content with empty row
  // bytes is therefore a row too. Any other case opens the file named by the version id.
  if (static_cast<std::int64_t>(row_bytes.size()) == size || folder_.empty()) {
    return StoredContent{std::move(row_bytes), UniqueFd(), size};
  }
  UniqueFd file(::open(version_path(folder_, version).c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return storage_error(errno);
  return StoredContent{{}, std::move(file), size};
}

Result<std::string> ContentStore::whole(StoredContent content) {
  if (!content.file.valid()) return std::move(content.bytes);
  std::string out(static_cast<std::size_t>(content.size), '\0');
  auto read = read_full(content.file.get(), std::as_writable_bytes(std::span(out)));
  if (!read) return storage_error(read.error());
  // A file shorter than size yields a shorter string rather than an error.
  out.resize(*read);
  return out;
}

}  // namespace ostrel::devdisk
