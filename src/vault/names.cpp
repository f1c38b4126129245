/*
 * Checks plain names and converts them to and from the stored text. To encrypt, one buffer of
 * nonce, name bytes and tag is sealed in place under the master key with no associated data, then
 * encoded as URL-safe Base64. Decrypting decodes, opens the same layout in place and checks the
 * result is UTF-8.
 */
#include "vault/names.h"

#include <fmt/format.h>

#include "base/codec.h"
#include "vault/aes_gcm.h"
#include "vault/unicode.h"

namespace ostrel::vault {

// The bad-name tests run before the length test, so an over-long name holding "/" gets
// kBadNameText. The search set is built with an explicit length of 3 so that its NUL byte counts.
Result<void> check_name(std::string_view name) {
  if (!is_valid_utf8(name) || trim_white_space(name).empty() ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos || name == "." ||
      name == "..") {
    return fail(kBadNameText);
  }
  if (name.size() > kMaxNameBytes) {
    return fail(fmt::format("Имя «{}» слишком длинное для «Сейфа»", name));
  }
  return {};
}

Result<std::string> encrypt_name(const Key& master, std::string_view name, RandomSource& random) {
  // With a 12-byte nonce and a 16-byte tag, a 5-byte name takes 33 bytes.
  Bytes sealed(kNonceSize + name.size() + kTagSize);
  const auto nonce = std::span(sealed).first<kNonceSize>();
  TRY(random.fill(nonce));
  const auto data = std::span(sealed).subspan(kNonceSize, name.size());
  std::copy(name.begin(), name.end(), data.begin());
  AesGcm(master, AesGcm::Mode::Seal).seal(nonce, {}, data, std::span(sealed).last<kTagSize>());
  return encode_base64url(sealed);
}

std::optional<std::string> decrypt_name(const Key& master, std::string_view stored) {
  auto sealed = decode_base64url(stored);
  // An empty name is stored as exactly nonce plus tag, so anything shorter cannot be a stored
  // name.
  if (!sealed || sealed->size() < kNonceSize + kTagSize) return std::nullopt;
  const std::span<unsigned char> all(*sealed);
  const auto data = all.subspan(kNonceSize, all.size() - kNonceSize - kTagSize);
  if (!AesGcm(master, AesGcm::Mode::Open)
           .open(all.first<kNonceSize>(), {}, data, all.last<kTagSize>())) {
    return std::nullopt;
  }
  std::string name(data.begin(), data.end());
  // Authentication does not prove UTF-8, since encrypt_name seals whatever bytes it is given.
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace ostrel::vault
