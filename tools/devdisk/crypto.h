// Cryptographic and encoding helpers of the stand-in (OpenSSL, GLib for NFC).
// All functions are pure and safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ostrel::devdisk {

// Byte strings are held in std::string.
Result<std::string> random_bytes(std::size_t count);
std::string sha256(std::string_view data);
std::string to_hex(std::string_view bytes);
std::string base64_encode(std::string_view bytes);
// RFC 4648 section 6 without padding.
std::string base32_encode(std::string_view bytes);
// Lenient: upper-cases ASCII, skips every character outside the alphabet.
std::string base32_decode(std::string_view text);

std::string pbkdf2_sha256(std::string_view password, std::string_view salt,
                          std::uint32_t iterations, std::size_t length);
// AES-256-GCM, no associated data: ciphertext followed by the 16-byte tag.
Result<std::string> aes_gcm_encrypt(std::string_view key, std::string_view nonce,
                                    std::string_view plain);
// RFC 6238: HMAC-SHA1, 30-second steps, six digits.
std::string totp_code(std::string_view secret, std::int64_t unix_seconds);
// Unicode NFC of valid UTF-8; fails on invalid UTF-8.
Result<std::string> nfc(std::string_view text);
bool valid_utf8(std::string_view text);
// Comparison whose time does not depend on where the texts differ.
bool equal_secret(std::string_view a, std::string_view b);

// Bytes that are wiped when released (keys).
class SecretBytes {
 public:
  explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  ~SecretBytes();
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  std::string_view view() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace ostrel::devdisk
