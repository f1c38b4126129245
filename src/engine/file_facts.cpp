/*
 * Splits relative paths at their last slash and computes the SHA-256 of a file's content.
 * hash_open_file reads the descriptor in 1 MiB chunks with pread and compares the file's identity
 * before and after reading. A file that changed in between then yields a changed error instead of
 * a hash. Both hash_file overloads open the file and pass it to hash_open_file.
 */
#include "engine/file_facts.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/sha256.h"
#include "base/unique_fd.h"

namespace ostrel::engine {
namespace {

// 1 << 20 bytes; one buffer of this size is allocated for each hash.
constexpr size_t kHashChunk = 1 << 20;

}  // namespace

std::string_view parent_of(std::string_view relative) {
  size_t slash = relative.rfind('/');
  // Example: "a/b/c" gives "a/b", and "c" gives an empty view.
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

std::string_view name_of(std::string_view relative) {
  size_t slash = relative.rfind('/');
  // Example: "a/b/c" gives "c"; a path without a slash is returned whole.
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

PathResult<HashedFile> hash_open_file(int fd, std::string_view shown) {
  const FileIdentity before = TRY(identify(fd));
  Sha256 sha;
  std::vector<unsigned char> buffer(kHashChunk);
  // pread takes an explicit offset, so the descriptor's own position is neither used nor moved.
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    // An interrupted read is retried at the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(path_error(errno, shown));
    // A zero-byte read ends the loop; an empty file hashes no bytes.
    if (n == 0) break;
    sha.update(buffer.data(), static_cast<size_t>(n));
    offset += n;
  }
  const FileIdentity after = TRY(identify(fd));
  // Any difference reported by identify discards the hash with a changed error and errno 0.
  if (after != before) {
    return tl::unexpected(PathError{PathError::Kind::changed, 0,
                                    fmt::format("«{}» изменился во время чтения", shown)});
  }
  return HashedFile{sha.hex_digest(), after};
}

PathResult<HashedFile> hash_file(const RootedDir& root, std::string_view relative) {
  const UniqueFd file = TRY(root.open_regular(relative));
  return hash_open_file(file.get(), root.shown(relative));
}

Result<std::string> hash_file(const std::filesystem::path& file) {
  UniqueFd input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input.valid()) return fail(strerror(errno));
  auto hashed = hash_open_file(input.get(), file.string());
  // Only the text of the path error is kept as the failure message; its kind is dropped.
  if (!hashed) return fail(std::move(hashed).error().text);
  return std::move(hashed)->sha256;
}

}  // namespace ostrel::engine
