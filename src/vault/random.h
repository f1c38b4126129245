// Where the Safe's nonces and file keys come from: the operating system's secure
// random source, behind a small interface so that known-answer tests can replay the
// bytes a reference encryption used.
#pragma once

#include <span>

#include "base/result.h"

namespace ostrel::vault {

// The text every operation fails with when the random source fails.
inline constexpr const char* kRandomFailedText = "случайные байты";

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` completely, or fails with kRandomFailedText.
  virtual Result<void> fill(std::span<unsigned char> out) = 0;
};

// OpenSSL's RAND_bytes over the system's source; safe from any thread.
RandomSource& system_random();

}  // namespace ostrel::vault
