// The one type that holds key material: 32 bytes that are overwritten with zeros when
// the key is wiped, moved from or destroyed.
//
// A Key is never copied by accident: the copy a command works with is made with
// clone(). A Key is not synchronised; each thread works with its own.
#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

namespace ostrel::vault {

class Key {
 public:
  static constexpr std::size_t kSize = 32;

  // All zeros, to be filled through data().
  Key() { bytes_.fill(0); }
  explicit Key(std::span<const unsigned char, kSize> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }
  Key(Key&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  Key& operator=(Key&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { wipe(); }

  Key clone() const { return Key(std::span<const unsigned char, kSize>(bytes_)); }

  unsigned char* data() noexcept { return bytes_.data(); }
  const unsigned char* data() const noexcept { return bytes_.data(); }
  std::span<const unsigned char, kSize> bytes() const noexcept { return bytes_; }

  void wipe() noexcept { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

 private:
  std::array<unsigned char, kSize> bytes_;
};

}  // namespace ostrel::vault
