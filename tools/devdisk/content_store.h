// The contents of file versions: a small one as the version's row, a large one as a file named
// by the version's id in a folder beside the data file (every content a row when the state
// lives in memory). A database value holds at most a billion bytes, and reading or writing one
// goes through memory whole; a file streams.
//
// A version's row tells which: its content column holds the bytes, or nothing while its size
// says otherwise. Not thread-safe by itself: the disk state serialises every use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/unique_fd.h"
#include "devdisk/devdisk.h"

namespace ostrel::devdisk {

// A content being written, before its version exists. A file not yet placed is removed on
// destruction.
class NewContent {
 public:
  NewContent(NewContent&& other) noexcept;
  NewContent& operator=(NewContent&&) = delete;
  ~NewContent();

  Result<void> append(std::string_view bytes);
  std::int64_t size() const { return size_; }
  // What the version's row holds: the bytes, or nothing when they go into a file.
  std::string_view row_bytes() const { return bytes_; }
  // The file takes the version's name; nothing to do for a content held as a row.
  Result<void> place(Id version);

 private:
  friend class ContentStore;
  NewContent(std::string folder, std::string temp_path, UniqueFd file)
      : folder_(std::move(folder)), temp_path_(std::move(temp_path)), file_(std::move(file)) {}
  NewContent() = default;

  std::string folder_;
  std::string temp_path_;  // empty: the content is a row
  UniqueFd file_;
  std::string bytes_;
  std::int64_t size_ = 0;
};

// A stored content as it is read: the bytes of a row, or the open file.
struct StoredContent {
  std::string bytes;
  UniqueFd file;  // valid when the content is a file
  std::int64_t size = 0;
};

class ContentStore {
 public:
  // Large contents as files in `folder` (made when missing); with an empty one, all as rows.
  static Result<ContentStore> open(const std::string& folder);

  // The largest content it keeps: a database value's limit when every content is a row.
  std::int64_t max_bytes() const;

  // A new content of `size` bytes (as announced; the writer checks the total itself).
  Result<NewContent> begin(std::int64_t size) const;
  // The stored content of a version whose row holds `row_bytes` and whose size is `size`.
  Result<StoredContent> read(Id version, std::string row_bytes, std::int64_t size) const;
  // The whole content in memory, for callers that need it at once.
  static Result<std::string> whole(StoredContent content);

 private:
  explicit ContentStore(std::string folder) : folder_(std::move(folder)) {}

  std::string folder_;
};

}  // namespace ostrel::devdisk
