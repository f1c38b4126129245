// The parts of unfinished uploads: files in a folder beside the data file, or memory when the
// state lives in memory. Kept out of the database so that a file's bytes are written into it
// once, at completion, rather than once as parts and again as the version.
//
// Not thread-safe by itself: the disk state serialises every use behind its mutex.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace ostrel::devdisk {

class PartStore {
 public:
  // Files in `folder` (made when missing); an empty one keeps the parts in memory.
  static Result<PartStore> open(const std::string& folder);

  // Stores part `index` of `upload`, replacing one sent before.
  Result<void> put(std::int64_t upload, std::int64_t index, std::string_view bytes);
  // Parts 0 to `parts` - 1 of `upload` in order, appended to `out`; false when one is missing.
  Result<bool> append_all(std::int64_t upload, std::int64_t parts, std::string& out) const;
  // Forgets the parts of `upload` (0 to `parts` - 1); those already gone are no failure.
  void drop(std::int64_t upload, std::int64_t parts);

 private:
  explicit PartStore(std::string folder) : folder_(std::move(folder)) {}
  std::string path_of(std::int64_t upload, std::int64_t index) const;

  std::string folder_;
  std::map<std::pair<std::int64_t, std::int64_t>, std::string> memory_;  // without a folder
};

}  // namespace ostrel::devdisk
