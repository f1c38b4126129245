#include "engine/file_facts.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "base/unique_fd.h"

namespace ostrel::engine {
namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

constexpr size_t kHashChunk = 1 << 20;

}  // namespace

std::filesystem::path join_relative(const std::filesystem::path& root, std::string_view relative) {
  std::filesystem::path out = root;
  while (!relative.empty()) {
    size_t slash = relative.find('/');
    out /= std::string(relative.substr(0, slash));
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return out;
}

std::string_view parent_of(std::string_view relative) {
  size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

std::string_view name_of(std::string_view relative) {
  size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

Result<FileStat> stat_file(const std::filesystem::path& root, std::string_view relative) {
  struct stat info {};
  if (::stat(join_relative(root, relative).c_str(), &info) != 0) return fail(strerror(errno));
  return FileStat{static_cast<int64_t>(info.st_size),
                  static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

Result<std::string> hash_file(const std::filesystem::path& file) {
  UniqueFd input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input.valid()) return fail(strerror(errno));
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 недоступен");
  }
  std::vector<unsigned char> buffer(kHashChunk);
  for (;;) {
    ssize_t n = ::read(input.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(strerror(errno));
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

}  // namespace ostrel::engine
