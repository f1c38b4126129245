// Streaming SHA-256 with the digest as 64 lowercase hexadecimal characters, the form the disk
// service and the databases use. One object per content; not shared between threads.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/c_handle.h"

namespace ostrel {

class Sha256 {
 public:
  // Aborts the process when OpenSSL cannot give SHA-256: nothing can be synced without it.
  Sha256();
  void update(const void* data, std::size_t size);
  // The digest of everything given so far; the object is spent afterwards.
  std::string hex_digest();

 private:
  CHandle<EVP_MD_CTX, EVP_MD_CTX_free> context_;
};

std::string sha256_hex(std::string_view content);

}  // namespace ostrel
