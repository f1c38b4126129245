#include "engine/path_table.h"

#include <cstring>

namespace ostrel::engine {
namespace {

// Large enough that a big tree needs few blocks, small enough that a small one wastes little.
constexpr std::size_t kBlockBytes = 64 * 1024;

}  // namespace

std::string_view TextArena::keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > left_) {
    const std::size_t size = std::max(kBlockBytes, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = blocks_.back().get();
    left_ = size;
  }
  char* kept = free_;
  std::memcpy(kept, text.data(), text.size());
  free_ += text.size();
  left_ -= text.size();
  return {kept, text.size()};
}

}  // namespace ostrel::engine
