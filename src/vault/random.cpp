/*
 * Supplies the process-wide random source: a stateless RandomSource that draws from OpenSSL's
 * RAND_bytes, handed out by reference.
 */
#include "vault/random.h"

#include <openssl/rand.h>

#include <climits>

namespace ostrel::vault {
namespace {

class SystemRandom final : public RandomSource {
 public:
  Result<void> fill(std::span<unsigned char> out) override {
    while (!out.empty()) {
      // RAND_bytes takes an int length, so larger requests are filled in pieces of at most INT_MAX
      // bytes.
      const std::size_t piece = std::min<std::size_t>(out.size(), INT_MAX);
      if (RAND_bytes(out.data(), static_cast<int>(piece)) != 1) return fail(kRandomFailedText);
      out = out.subspan(piece);
    }
    return {};
  }
};

}  // namespace

RandomSource& system_random() {
  static SystemRandom source;  // stateless
  return source;
}

}  // namespace ostrel::vault
