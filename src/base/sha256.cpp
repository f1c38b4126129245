/*
 * Wraps an OpenSSL EVP digest context. The constructor sets it up for SHA-256, update feeds bytes,
 * and hex_digest finishes it and spells each byte as two lowercase hex characters; sha256_hex runs
 * all three over one buffer.
 */
#include "base/sha256.h"

#include <cstdio>
#include <cstdlib>

namespace ostrel {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    std::fputs("Ostrel: SHA-256 недоступен\n", stderr);
    std::abort();
  }
}

void Sha256::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(context_.get(), data, size);
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: byte 0x3c becomes '3' then 'c'.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

std::string sha256_hex(std::string_view content) {
  Sha256 sha;
  sha.update(content.data(), content.size());
  return sha.hex_digest();
}

}  // namespace ostrel
