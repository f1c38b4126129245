// The parts of unfinished uploads until their completion: a small part as a row of the database,
// a large one as a file in a folder beside the data file (all of them rows when the state lives
// in memory). Large parts stay out of the database so that a file's bytes are written into it
// once, as the version, rather than once as parts and again as the version; a small one costs
// less as a row than as a file.
//
// Not thread-safe by itself: the disk state serialises every use behind its mutex.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "devdisk/db.h"

namespace ostrel::devdisk {

// One upload's parts: every part `part_bytes` long but the last.
struct PartLayout {
  std::int64_t upload = 0;
  std::int64_t parts = 0;
  std::int64_t part_bytes = 0;
  std::int64_t size = 0;

  std::int64_t bytes_of(std::int64_t index) const {
    return std::min(part_bytes, size - index * part_bytes);
  }
};

class PartStore {
 public:
  // Large parts as files in `folder` (made when missing); with an empty one, all parts as rows.
  static Result<PartStore> open(const std::string& folder);

  // Stores part `index`, replacing one sent before.
  Result<void> put(Db& db, const PartLayout& layout, std::int64_t index, std::string_view bytes);
  // Every part's bytes in order, in pieces of at most a mebibyte; false when a part is missing
  // (the pieces before it have been given). A failure of `take` ends the reading with it.
  Result<bool> for_each_piece(Db& db, const PartLayout& layout,
                              const std::function<Result<void>(std::string_view)>& take) const;
  // Removes the files of the upload's parts; its rows go with the upload's own row.
  void drop(const PartLayout& layout);

 private:
  explicit PartStore(std::string folder) : folder_(std::move(folder)) {}
  bool as_row(std::int64_t bytes) const;
  std::string path_of(std::int64_t upload, std::int64_t index) const;

  std::string folder_;
};

}  // namespace ostrel::devdisk
