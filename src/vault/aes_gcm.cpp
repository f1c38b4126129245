#include "vault/aes_gcm.h"

#include <climits>
#include <cstdlib>
#include <new>

namespace ostrel::vault {
namespace {

// OpenSSL's update calls take an int length; pieces of 1 GiB keep any span within it.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// These calls fail only on programming errors (wrong mode, bad context), never on data.
void check(int ok) {
  if (ok != 1) std::abort();
}

}  // namespace

AesGcm::AesGcm(const Key& key, Mode mode) : ctx_(EVP_CIPHER_CTX_new()), mode_(mode) {
  if (!ctx_) throw std::bad_alloc();
  // The default nonce length of GCM is the 12 bytes used everywhere here.
  check(EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr,
                          mode == Mode::Seal ? 1 : 0));
}

void AesGcm::begin(std::span<const unsigned char, kNonceSize> nonce,
                   std::span<const unsigned char> aad) {
  int length = 0;
  check(EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce.data(),
                          mode_ == Mode::Seal ? 1 : 0));
  if (!aad.empty()) {
    check(EVP_CipherUpdate(ctx_.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())));
  }
}

void AesGcm::update(std::span<unsigned char> data) { update(data, data); }

void AesGcm::update(std::span<const unsigned char> in, std::span<unsigned char> out) {
  if (in.size() != out.size()) std::abort();
  int length = 0;
  for (std::size_t at = 0; at < in.size(); at += kMaxPiece) {
    const auto piece = static_cast<int>(std::min(kMaxPiece, in.size() - at));
    check(EVP_CipherUpdate(ctx_.get(), out.data() + at, &length, in.data() + at, piece));
  }
}

void AesGcm::finish_seal(std::span<unsigned char, kTagSize> tag) {
  if (mode_ != Mode::Seal) std::abort();
  int length = 0;
  unsigned char none[kTagSize];  // GCM's final step writes no data
  check(EVP_CipherFinal_ex(ctx_.get(), none, &length));
  check(EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            tag.data()));
}

bool AesGcm::finish_open(std::span<const unsigned char, kTagSize> tag) {
  if (mode_ != Mode::Open) std::abort();
  // OpenSSL copies the tag; the const_cast is for its non-const parameter only.
  check(EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            const_cast<unsigned char*>(tag.data())));
  int length = 0;
  unsigned char none[kTagSize];
  return EVP_CipherFinal_ex(ctx_.get(), none, &length) == 1;
}

void AesGcm::seal(std::span<const unsigned char, kNonceSize> nonce,
                  std::span<const unsigned char> aad, std::span<unsigned char> data,
                  std::span<unsigned char, kTagSize> tag) {
  begin(nonce, aad);
  update(data);
  finish_seal(tag);
}

bool AesGcm::open(std::span<const unsigned char, kNonceSize> nonce,
                  std::span<const unsigned char> aad, std::span<unsigned char> data,
                  std::span<const unsigned char, kTagSize> tag) {
  begin(nonce, aad);
  update(data);
  return finish_open(tag);
}

}  // namespace ostrel::vault
