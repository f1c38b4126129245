#include "updates/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "vault/codec.h"

namespace ostrel::updates {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr size_t kKeyIdBytes = 8;
constexpr size_t kSignatureBytes = 64;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
struct MdFree {
  void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
};

// The lines of a small text file, without their line ends; a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ed25519_verify(const PublicKey& key, std::span<const unsigned char> signature,
                    std::span<const unsigned char> message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

std::optional<std::array<unsigned char, 64>> blake2b_512(std::string_view data) {
  std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr));
  if (!md) return std::nullopt;
  std::array<unsigned char, 64> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, md.get(), nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

Result<PublicKey> read_public_key_base64(std::string_view base64_file) {
  const auto file = vault::decode_base64(base64_file);
  if (!file) return fail("ключ обновлений не читается");
  return read_public_key({reinterpret_cast<const char*>(file->data()), file->size()});
}

Result<PublicKey> read_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail("ключ обновлений не читается");
  }
  const auto raw = vault::decode_base64(lines[1]);
  if (!raw || raw->size() != 2 + kKeyIdBytes + 32 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail("ключ обновлений не читается");
  }
  PublicKey key;
  std::copy_n(raw->begin() + 2, kKeyIdBytes, key.key_id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
  return key;
}

Result<std::string> signature_file_from(std::string_view manifest_value) {
  if (manifest_value.starts_with(kUntrustedPrefix)) return std::string(manifest_value);
  const auto file = vault::decode_base64(manifest_value);
  if (!file) return fail(kUnreadableSignatureText);
  return std::string(file->begin(), file->end());
}

Result<void> verify_signature(std::string_view data, std::string_view signature_file,
                              const PublicKey& key) {
  const auto lines = lines_of(signature_file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail(kUnreadableSignatureText);
  }
  const auto signature = vault::decode_base64(lines[1]);
  const auto global = vault::decode_base64(lines[3]);
  if (!signature || signature->size() != 2 + kKeyIdBytes + kSignatureBytes || !global ||
      global->size() != kSignatureBytes) {
    return fail(kUnreadableSignatureText);
  }
  const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
  const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
  if (!prehashed && !legacy) return fail(kUnreadableSignatureText);
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) {
    return fail(kOtherKeyText);
  }
  const std::span<const unsigned char> signed_bytes(signature->data() + 2 + kKeyIdBytes,
                                                    kSignatureBytes);

  std::optional<std::array<unsigned char, 64>> digest;
  if (prehashed) {
    digest = blake2b_512(data);
    if (!digest) return fail("BLAKE2b-512 недоступен");
  }
  const auto message = prehashed ? std::span<const unsigned char>(*digest) : bytes_of(data);
  if (!ed25519_verify(key, signed_bytes, message)) return fail(kBadSignatureText);

  // The trusted comment is signed together with the signature it belongs to.
  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  std::vector<unsigned char> global_message(signed_bytes.begin(), signed_bytes.end());
  global_message.insert(global_message.end(), comment.begin(), comment.end());
  if (!ed25519_verify(key, *global, global_message)) return fail(kBadTrustedCommentText);
  return {};
}

}  // namespace ostrel::updates
