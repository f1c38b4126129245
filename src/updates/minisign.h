// minisign signatures, checked with Ed25519 from OpenSSL: the pre-hashed form ("ED", the
// signature covers the BLAKE2b-512 digest of the file) and the legacy form ("Ed", the file
// itself), each with the key id and the trusted comment's global signature.
// Pure functions, safe from any thread.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ostrel::updates {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// From a public key file: its comment line and its key line (Base64 of "Ed", the key id and
// the key). `base64_file` is that file's text in Base64, as the program carries it.
Result<PublicKey> read_public_key_base64(std::string_view base64_file);
Result<PublicKey> read_public_key(std::string_view file_text);

// A signature file's text from a manifest, which carries it either as it is or, like the
// public key, in Base64.
Result<std::string> signature_file_from(std::string_view manifest_value);

inline constexpr const char* kUnreadableSignatureText = "подпись пакета не читается";
inline constexpr const char* kOtherKeyText = "пакет подписан другим ключом";
inline constexpr const char* kBadSignatureText = "подпись не совпадает с пакетом";
inline constexpr const char* kBadTrustedCommentText = "доверенный комментарий подписи изменён";

// Checks a signature file's text (untrusted comment, signature, trusted comment, global
// signature) over `data`; the trusted comment. Nothing about `data` is trusted unless this
// succeeds. Fails with one of the four texts above ("BLAKE2b-512 недоступен" should OpenSSL
// lack the digest).
Result<std::string> verify_signature(std::string_view data, std::string_view signature_file,
                                     const PublicKey& key);

// What a good signature of a file vouches for.
struct SignedFile {
  std::string trusted_comment;
  std::string sha256;  // hex, of the very bytes that were checked
};

// The same over a regular file read once from start to end, so that its SHA-256 names exactly
// what was checked. The legacy form covers the file itself and needs it in memory: it is
// refused for files over kLegacyLimit.
inline constexpr size_t kLegacyLimit = size_t{64} << 20;
Result<SignedFile> verify_file_signature(const std::filesystem::path& file,
                                         std::string_view signature_file, const PublicKey& key);

}  // namespace ostrel::updates
