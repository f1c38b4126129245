/*
 * Wraps OpenSSL and GLib calls: random bytes, SHA-256, hex, base64 and base32 text, PBKDF2 key
 * derivation, AES-256-GCM encryption, six-digit TOTP codes, UTF-8 checking with NFC normalisation,
 * a constant-time comparison of secrets, and wiping secret bytes on destruction. The functions
 * keep no state between calls. equal_secret builds on sha256, and nfc builds on valid_utf8.
 */
#include "devdisk/crypto.h"

#include <glib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

namespace ostrel::devdisk {
namespace {

// The position of each character is the 5-bit value it stands for, from 0 to 31.
constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

// A count of 0 returns an empty string without calling RAND_bytes, and a generator failure becomes
// an error.
Result<std::string> random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return fail("случайные байты");
  }
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  // The result is the 32-byte raw digest, not hex.
  SHA256(bytes_of(data), data.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // The high nibble comes first, so byte 0xA7 gives "a7".
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // Four characters are produced for each started 3-byte group, so 5 bytes give 8 characters
  // ending in one '='. The resize keeps the count that EVP_EncodeBlock reports.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes_of(bytes),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string base32_encode(std::string_view bytes) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      // Emits 5-bit groups from the top of the buffered bits. Leftover bits are shifted to the top
      // of a final group, with no '=' padding. For one byte 0xFF, 11111 gives '7' and the
      // remaining 111 becomes 11100 = 28, giving '4', so the result is "74".
      out.push_back(kBase32Alphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  if (bits > 0) out.push_back(kBase32Alphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

std::string base32_decode(std::string_view text) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char raw : text) {
    // Lowercase letters fold to uppercase, and any other character outside the alphabet, such as
    // '=' or a space, is skipped. Trailing bits fewer than 8 are dropped, so "74" decodes back to
    // the single byte 0xFF.
    char c = (raw >= 'a' && raw <= 'z') ? static_cast<char>(raw - 'a' + 'A') : raw;
    auto pos = kBase32Alphabet.find(c);
    if (pos == std::string_view::npos) continue;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(pos);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

std::string pbkdf2_sha256(std::string_view password, std::string_view salt,
                          std::uint32_t iterations, std::size_t length) {
  // Derives length bytes with HMAC-SHA-256 over the given number of iterations.
  std::string out(length, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes_of(salt),
                    static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                    static_cast<int>(length), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

Result<std::string> aes_gcm_encrypt(std::string_view key, std::string_view nonce,
                                    std::string_view plain) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail("AES-GCM: нет памяти");
  // GCM ciphertext is as long as the plaintext, so out holds the ciphertext followed by the
  // 16-byte tag written at dst + total.
  std::string out(plain.size() + 16, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  int total = 0;
  bool ok =
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
      EVP_EncryptUpdate(ctx.get(), dst, &len, bytes_of(plain), static_cast<int>(plain.size())) == 1;
  total = len;
  // The length from the final step is added so the tag lands right after every byte written.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), dst + total, &len) == 1;
  total += len;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, dst + total) == 1;
  if (!ok) return fail("AES-GCM: шифрование не удалось");
  return out;
}

std::string totp_code(std::string_view secret, std::int64_t unix_seconds) {
  // Time is counted in 30-second steps, so 59 seconds gives counter 1 and 60 gives 2. The counter
  // is written big-endian into 8 bytes.
  std::uint64_t counter = static_cast<std::uint64_t>(unix_seconds / 30);
  unsigned char message[8];
  for (int i = 7; i >= 0; --i) {
    message[i] = static_cast<unsigned char>(counter & 0xff);
    counter >>= 8;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), message, sizeof message, digest,
       &digest_len);
  // The low 4 bits of the last digest byte choose where 4 bytes are taken from. The top bit is
  // masked off, leaving a 31-bit number.
  int offset = digest[digest_len - 1] & 0x0f;
  std::uint32_t binary = ((digest[offset] & 0x7fu) << 24) | (digest[offset + 1] << 16) |
                         (digest[offset + 2] << 8) | digest[offset + 3];
  // Keeps the last six decimal digits, padded with zeros on the left, so 1234 gives "001234".
  std::string code = std::to_string(binary % 1'000'000);
  return std::string(6 - code.size(), '0') + code;
}

bool valid_utf8(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

Result<std::string> nfc(std::string_view text) {
  // Invalid UTF-8 is refused before normalising.
  if (!valid_utf8(text)) return fail("Текст не в кодировке UTF-8");
  std::unique_ptr<gchar, decltype(&g_free)> normal(
      g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC), g_free);
  if (!normal) return fail("Текст не в кодировке UTF-8");
  return std::string(normal.get());
}

bool equal_secret(std::string_view a, std::string_view b) {
  // Hashing first makes the comparison independent of the lengths too.
  std::string ha = sha256(a);
  std::string hb = sha256(b);
  // Both digests are 32 bytes, so the compared length is always the same.
  return CRYPTO_memcmp(ha.data(), hb.data(), ha.size()) == 0;
}

// Overwrites the bytes with OPENSSL_cleanse when the object is destroyed, before their storage is
// released.
SecretBytes::~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

}  // namespace ostrel::devdisk
