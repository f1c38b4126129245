// AES-256-GCM with a 12-byte nonce and a 16-byte tag, one key for many messages.
//
// The key schedule is set up once; each message sets only its nonce. Data is
// encrypted and decrypted in place. One AesGcm is used by one thread at a time.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <span>

#include "base/c_handle.h"
#include "vault/key.h"

namespace ostrel::vault {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

class AesGcm {
 public:
  enum class Mode { Seal, Open };

  // Throws std::bad_alloc when OpenSSL cannot make a context.
  AesGcm(const Key& key, Mode mode);

  // One message in steps, for data that arrives in pieces: begin, any number of
  // updates (each encrypts or decrypts its piece in place, or from `in` into `out` of the same
  // size), then one of the finishes.
  void begin(std::span<const unsigned char, kNonceSize> nonce, std::span<const unsigned char> aad);
  void update(std::span<unsigned char> data);
  void update(std::span<const unsigned char> in, std::span<unsigned char> out);
  void finish_seal(std::span<unsigned char, kTagSize> tag);                      // Mode::Seal
  [[nodiscard]] bool finish_open(std::span<const unsigned char, kTagSize> tag);  // Mode::Open

  // Encrypts `data` in place and writes the tag. Mode::Seal only.
  void seal(std::span<const unsigned char, kNonceSize> nonce, std::span<const unsigned char> aad,
            std::span<unsigned char> data, std::span<unsigned char, kTagSize> tag);

  // Decrypts `data` in place; false when the tag does not verify (the data is then
  // garbage and must not be used). Mode::Open only.
  [[nodiscard]] bool open(std::span<const unsigned char, kNonceSize> nonce,
                          std::span<const unsigned char> aad, std::span<unsigned char> data,
                          std::span<const unsigned char, kTagSize> tag);

 private:
  CHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> ctx_;
  Mode mode_;
};

}  // namespace ostrel::vault
