// The Safe's master key of the known-answer vectors (tests/vault/fixtures), so that the seeds
// are real stored files and names, and a random source that repeats itself.
#pragma once

#include <cstddef>
#include <span>

#include "vault/key.h"
#include "vault/random.h"

inline ostrel::vault::Key fixed_master_key() {
  static constexpr unsigned char kBytes[32] = {0x26, 0x47, 0xcf, 0x82, 0xa4, 0xc3, 0x60, 0xf1,
                                               0x2f, 0xd3, 0x4e, 0x1d, 0xd8, 0xa2, 0xf9, 0x6b,
                                               0x1d, 0x49, 0xfb, 0x27, 0x91, 0x60, 0x61, 0x50,
                                               0x22, 0x76, 0x6f, 0x3b, 0x37, 0xa3, 0x12, 0xbd};
  return ostrel::vault::Key(std::span<const unsigned char, 32>(kBytes));
}

class CountingRandom final : public ostrel::vault::RandomSource {
 public:
  ostrel::Result<void> fill(std::span<unsigned char> out) override {
    for (unsigned char& byte : out) byte = static_cast<unsigned char>(next_++);
    return {};
  }

 private:
  std::size_t next_ = 0;
};
