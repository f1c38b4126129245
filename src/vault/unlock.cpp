/*
 * Turns the stored VaultKeys record and either a typed phrase or a recovery key into the master
 * key. The phrase path normalises to NFC and derives a key with PBKDF2. The recovery path
 * upper-cases the text and reads 32 bytes of Base32. Both hand their key to unwrap, which decodes
 * the Base64 nonce and sealed key and opens it with AES-GCM. from_json fills the record and
 * rejects integers outside their type. The normalised and upper-cased copies of the typed text are
 * wiped before returning.
 */
#include "vault/unlock.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <stdexcept>
#include <utility>

#include "base/c_handle.h"
#include "base/codec.h"
#include "vault/aes_gcm.h"
#include "vault/unicode.h"

namespace ostrel::vault {
namespace {

template <class T>
T read_integer(const nlohmann::json& j, const char* key) {
  const nlohmann::json& value = j.at(key);
  // Unsigned JSON numbers are read as 64-bit unsigned and signed ones as 64-bit signed, and
  // std::in_range then decides. An "iterations" of 4294967296 or -1 is rejected. A value such as
  // 1.5 matches neither branch and reaches the throw.
  if (value.is_number_unsigned()) {
    if (const auto v = value.get<std::uint64_t>(); std::in_range<T>(v)) return static_cast<T>(v);
  } else if (value.is_number_integer()) {
    if (const auto v = value.get<std::int64_t>(); std::in_range<T>(v)) return static_cast<T>(v);
  }
  throw std::invalid_argument(std::string("key '") + key + "': not a suitable integer");
}

// PBKDF2-HMAC-SHA256 with any salt length and any iteration count of 32 bits
// (PKCS5_PBKDF2_HMAC takes an int, and the provider's own lower bounds are off).
bool derive_phrase_key(std::string_view phrase, const Bytes& salt, std::uint32_t iterations,
                       Key& out) {
  CHandle<EVP_KDF, EVP_KDF_free> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_PBKDF2, nullptr));
  if (!kdf) return false;
  CHandle<EVP_KDF_CTX, EVP_KDF_CTX_free> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return false;
  // Kept in a mutable array because the parameter takes a char pointer; a length of 0 makes
  // OpenSSL measure the string.
  char digest[] = "SHA256";
  // An empty salt is passed as a pointer to a local byte with length 0, never as the vector's own
  // data pointer.
  unsigned char no_salt = 0;
  unsigned int rounds = iterations;
  // Setting the PKCS5 parameter to 1 turns off the provider's lower-bound checks on salt,
  // iterations and key length.
  int no_lower_bounds = 1;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(phrase.data()),
                                        phrase.size()),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_SALT, salt.empty() ? &no_salt : const_cast<unsigned char*>(salt.data()),
          salt.size()),
      OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &rounds),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &no_lower_bounds),
      OSSL_PARAM_construct_end(),
  };
  // Writes all 32 bytes of the key. On failure the caller returns before the key is used.
  return EVP_KDF_derive(ctx.get(), out.data(), Key::kSize, params) == 1;
}

// Decrypts a wrapped master key: the nonce must be 12 bytes and the plain result
// exactly 32 bytes (48 bytes of ciphertext with the tag).
Result<Key> unwrap(const Key& wrapping_key, std::string_view iv_text, std::string_view sealed_text,
                   const char* failure) {
  auto iv = decode_base64(iv_text);
  auto sealed = decode_base64(sealed_text);
  if (!iv || !sealed || iv->size() != kNonceSize || sealed->size() != Key::kSize + kTagSize) {
    return fail(failure);
  }
  Key master;
  // The 32 ciphertext bytes are copied into the Key and opened in place, so the plain master key
  // exists only inside a Key, which wipes itself.
  std::copy_n(sealed->begin(), Key::kSize, master.data());
  const bool opened =
      AesGcm(wrapping_key, AesGcm::Mode::Open)
          .open(std::span(*iv).first<kNonceSize>(), {}, std::span(master.data(), Key::kSize),
                std::span(*sealed).last<kTagSize>());
  // On failure `master` is destroyed here and its bytes are wiped.
  if (!opened) return fail(failure);
  return master;
}

}  // namespace

void from_json(const nlohmann::json& j, VaultKeys& out) {
  out.salt = j.at("salt").get<std::string>();
  out.iterations = read_integer<std::uint32_t>(j, "iterations");
  out.iv = j.at("iv").get<std::string>();
  out.wrapped = j.at("wrapped").get<std::string>();
  out.recovery_iv = j.at("recovery_iv").get<std::string>();
  out.recovery_wrapped = j.at("recovery_wrapped").get<std::string>();
  out.root_id = read_integer<std::int64_t>(j, "root_id");
}

Result<Key> unlock_with_phrase(const VaultKeys& keys, std::string_view phrase) {
  auto normal = to_nfc(phrase);
  // Invalid UTF-8 gets the same text as a wrong phrase.
  if (!normal) return fail(kWrongPhraseText);
  auto salt = decode_base64(keys.salt);
  Key phrase_key;
  // Zero iterations and an undecodable salt are refused before deriving. They give the same text
  // as a wrong phrase, so a bad record and a bad phrase look alike.
  const bool derived = keys.iterations != 0 && salt &&
                       derive_phrase_key(*normal, *salt, keys.iterations, phrase_key);
  // Wiped before either return. phrase_key is wiped by its destructor.
  OPENSSL_cleanse(normal->data(), normal->size());
  if (!derived) return fail(kWrongPhraseText);
  return unwrap(phrase_key, keys.iv, keys.wrapped, kWrongPhraseText);
}

Result<Key> unlock_with_recovery_key(const VaultKeys& keys, std::string_view text) {
  std::string upper = to_upper(text);
  Key recovery_key;
  // Upper-casing first lets lower-case text read the same. The count the reader reports must equal
  // 32, or the key is refused.
  const std::size_t length = read_base32(upper, std::span(recovery_key.data(), Key::kSize));
  // The upper-cased copy holds the recovery key, so it is wiped before the length is checked.
  OPENSSL_cleanse(upper.data(), upper.size());
  if (length != Key::kSize) return fail(kWrongRecoveryKeyText);
  return unwrap(recovery_key, keys.recovery_iv, keys.recovery_wrapped, kWrongRecoveryKeyText);
}

}  // namespace ostrel::vault
