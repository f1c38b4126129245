#include "base/file_facts.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "base/fd_io.h"
#include "base/sha256.h"
#include "base/system_text.h"
#include "base/unique_fd.h"

namespace ostrel {
namespace {

constexpr std::int64_t kHashChunk = 1 << 20;
// Smaller files are read into a buffer of their own size (at least this much).
constexpr std::int64_t kSmallestBuffer = 4096;

}  // namespace

std::string_view parent_of(std::string_view relative) {
  size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

std::string_view name_of(std::string_view relative) {
  size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

PathResult<HashedFile> hash_open_file(int fd, std::string_view shown) {
  const FileIdentity before = TRY(identify(fd));
  // Reading ahead twice as far pays off for files longer than one chunk; on a cached file the
  // hint costs nothing.
  if (before.size > kHashChunk) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Sized to the file and left uninitialised: a small file costs a small buffer, not a cleared
  // mebibyte. A file that grows meanwhile still reads to its end, and the facts check fails.
  const auto buffer_size =
      static_cast<std::size_t>(std::clamp(before.size, kSmallestBuffer, kHashChunk));
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(buffer_size);
  Sha256 sha;
  for (off_t offset = 0;;) {
    const ssize_t n =
        read_some_at(fd, std::as_writable_bytes(std::span(buffer.get(), buffer_size)), offset);
    if (n < 0) return tl::unexpected(path_error(errno, shown));
    if (n == 0) break;
    sha.update(buffer.get(), static_cast<size_t>(n));
    offset += n;
  }
  const FileIdentity after = TRY(identify(fd));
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
  if (!input.valid()) return fail(system_text(errno));
  auto hashed = hash_open_file(input.get(), file.string());
  if (!hashed) return fail(std::move(hashed).error().text);
  return std::move(hashed)->sha256;
}

}  // namespace ostrel
