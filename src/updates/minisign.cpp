/*
 * Reads minisign public keys and signature files and checks signatures with OpenSSL's Ed25519. The
 * legacy form signs the data itself and the pre-hashed form signs its BLAKE2b-512 digest.
 * parse_signature checks the layout, algorithm tag and key id before any cryptography is done.
 * check then verifies the signature over the message and the global signature over signature plus
 * trusted comment, and only then yields that comment. verify_file_signature reads a file once and
 * feeds the same pieces to SHA-256 and to either BLAKE2b or an in-memory copy.
 */
#include "updates/minisign.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/c_handle.h"
#include "base/codec.h"
#include "base/fd_io.h"
#include "base/sha256.h"
#include "base/system_text.h"
#include "base/unique_fd.h"

namespace ostrel::updates {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Length of the key id inside both key and signature blobs, each of which starts with a two-byte
// algorithm tag.
constexpr size_t kKeyIdBytes = 8;
constexpr size_t kSignatureBytes = 64;

// The lines of a small text file, without their line ends; a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Drops a carriage return, so files with CRLF line ends read the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A last line without a newline ends the loop here. A text that ends in a newline is left
    // empty, so no empty line follows it.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ed25519_verify(const PublicKey& key, std::span<const unsigned char> signature,
                    std::span<const unsigned char> message) {
  CHandle<EVP_PKEY, EVP_PKEY_free> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  CHandle<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 takes no separate digest, so init gets a null one and the check runs in one shot over
  // the whole message.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

// Streaming BLAKE2b-512; nothing when OpenSSL lacks it.
class Blake2b {
 public:
  Blake2b() : md_(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr)), ctx_(EVP_MD_CTX_new()) {
    // ok_ stays false once any step fails, so later updates do nothing and digest returns nothing.
    ok_ = md_ && ctx_ && EVP_DigestInit_ex(ctx_.get(), md_.get(), nullptr) == 1;
  }
  void update(std::string_view data) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) == 1;
  }
  std::optional<std::array<unsigned char, 64>> digest() {
    std::array<unsigned char, 64> out{};
    unsigned int length = 0;
    // Also refuses a digest whose length is not the full 64 bytes.
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), out.data(), &length) != 1 || length != out.size()) {
      return std::nullopt;
    }
    return out;
  }

 private:
  CHandle<EVP_MD, EVP_MD_free> md_;
  CHandle<EVP_MD_CTX, EVP_MD_CTX_free> ctx_;
  bool ok_ = false;
};

// A signature file read and matched to the key, not yet checked against anything.
struct Parsed {
  bool prehashed = false;
  std::array<unsigned char, kSignatureBytes> signature{};
  std::array<unsigned char, kSignatureBytes> global{};
  std::string comment;
};

Result<Parsed> parse_signature(std::string_view signature_file, const PublicKey& key) {
  const auto lines = lines_of(signature_file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail(kUnreadableSignatureText);
  }
  const auto signature = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // The signature line must decode to 74 bytes: the 2-byte tag, the 8-byte key id and the 64-byte
  // signature. The global line must decode to a bare 64-byte signature.
  if (!signature || signature->size() != 2 + kKeyIdBytes + kSignatureBytes || !global ||
      global->size() != kSignatureBytes) {
    return fail(kUnreadableSignatureText);
  }
  Parsed parsed;
  parsed.prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
  const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
  if (!parsed.prehashed && !legacy) return fail(kUnreadableSignatureText);
  // A file signed with another key gets its own message, distinct from an unreadable signature.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) {
    return fail(kOtherKeyText);
  }
  std::copy_n(signature->begin() + 2 + kKeyIdBytes, kSignatureBytes, parsed.signature.begin());
  std::copy_n(global->begin(), kSignatureBytes, parsed.global.begin());
  // Everything after the prefix and its single space, kept byte for byte because the global
  // signature covers it.
  parsed.comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  return parsed;
}

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

Result<PublicKey> read_public_key_base64(std::string_view base64_file) {
  const auto file = decode_base64(base64_file);
  if (!file) return fail("ключ обновлений не читается");
  return read_public_key({reinterpret_cast<const char*>(file->data()), file->size()});
}

Result<PublicKey> read_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail("ключ обновлений не читается");
  }
  const auto raw = decode_base64(lines[1]);
  // 42 bytes: the tag "Ed", the 8-byte key id and the 32-byte Ed25519 key.
  if (!raw || raw->size() != 2 + kKeyIdBytes + 32 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail("ключ обновлений не читается");
  }
  PublicKey key;
  std::copy_n(raw->begin() + 2, kKeyIdBytes, key.key_id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
  return key;
}

Result<std::string> signature_file_from(std::string_view manifest_value) {
  // Text that already starts with the untrusted-comment prefix is taken as the file itself;
  // anything else must be Base64 of one.
  if (manifest_value.starts_with(kUntrustedPrefix)) return std::string(manifest_value);
  const auto file = decode_base64(manifest_value);
  if (!file) return fail(kUnreadableSignatureText);
  return std::string(file->begin(), file->end());
}

namespace {

// `message` is the file's BLAKE2b-512 digest (pre-hashed) or the file itself (legacy).
Result<std::string> check(const Parsed& parsed, std::span<const unsigned char> message,
                          const PublicKey& key) {
  if (!ed25519_verify(key, parsed.signature, message)) return fail(kBadSignatureText);
  // The trusted comment is signed together with the signature it belongs to.
  std::vector<unsigned char> global_message(parsed.signature.begin(), parsed.signature.end());
  // The 64 signature bytes come first, then the comment's bytes, with nothing between them.
  global_message.insert(global_message.end(), parsed.comment.begin(), parsed.comment.end());
  if (!ed25519_verify(key, parsed.global, global_message)) return fail(kBadTrustedCommentText);
  return parsed.comment;
}

}  // namespace

Result<std::string> verify_signature(std::string_view data, std::string_view signature_file,
                                     const PublicKey& key) {
  const Parsed parsed = TRY(parse_signature(signature_file, key));
  if (!parsed.prehashed) return check(parsed, bytes_of(data), key);
  Blake2b hash;
  hash.update(data);
  const auto digest = hash.digest();
  if (!digest) return fail("BLAKE2b-512 недоступен");
  return check(parsed, *digest, key);
}

Result<SignedFile> verify_file_signature(const std::filesystem::path& file,
                                         std::string_view signature_file, const PublicKey& key) {
  const Parsed parsed = TRY(parse_signature(signature_file, key));
  const auto unreadable = [&](int error) {
    return fail(fmt::format("пакет не читается: {}", system_text(error)));
  };
  // O_NOFOLLOW refuses a symbolic link as the last component. The checks below use this same
  // descriptor, so the file read is the one inspected.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return unreadable(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return unreadable(errno);
  if (!S_ISREG(info.st_mode)) return unreadable(EINVAL);
  // Refused early when the size is already too large; the read loop checks again because the file
  // may grow while it is read.
  if (!parsed.prehashed && static_cast<size_t>(info.st_size) > kLegacyLimit) {
    return fail("подпись старого вида годится только для пакетов до 64 МБ");
  }

  Sha256 sha256;
  Blake2b blake2b;
  std::string whole;  // the legacy form only
  std::vector<char> buffer(size_t{1} << 20);
  for (;;) {
    const ssize_t n = read_some(fd.get(), std::as_writable_bytes(std::span(buffer)));
    if (n < 0) return unreadable(errno);
    if (n == 0) break;
    const std::string_view piece(buffer.data(), static_cast<size_t>(n));
    // Every piece feeds SHA-256 in both forms, so the returned digest covers exactly the bytes
    // that were verified.
    sha256.update(piece.data(), piece.size());
    if (parsed.prehashed) {
      blake2b.update(piece);
    } else if (whole.size() + piece.size() > kLegacyLimit) {
      return fail("подпись старого вида годится только для пакетов до 64 МБ");
    } else {
      whole.append(piece);
    }
  }
  std::optional<std::array<unsigned char, 64>> digest;
  if (parsed.prehashed) {
    digest = blake2b.digest();
    if (!digest) return fail("BLAKE2b-512 недоступен");
  }
  const auto message = parsed.prehashed ? std::span<const unsigned char>(*digest) : bytes_of(whole);
  std::string comment = TRY(check(parsed, message, key));
  return SignedFile{std::move(comment), sha256.hex_digest()};
}

}  // namespace ostrel::updates
