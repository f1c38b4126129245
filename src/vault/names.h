// Names inside the Safe: the check every plain name passes before it is encrypted or
// used for a local file, and the encrypted form the disk stores (URL-safe Base64 of
// nonce ‖ ciphertext ‖ tag, under the master key, no associated data).
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "vault/key.h"
#include "vault/random.h"

namespace ostrel::vault {

inline constexpr const char* kBadNameText = "Недопустимое имя";
// The longest plain name, in bytes of UTF-8.
inline constexpr std::size_t kMaxNameBytes = 160;

// Accepted, or kBadNameText for a name that is blank (only white space), is not valid
// UTF-8, holds "/", "\" or a NUL byte, or is "." or ".." (a name from the disk must
// never lead a download out of its folder); or "Имя «{}» слишком длинное для «Сейфа»"
// (the name as given) for more than kMaxNameBytes bytes.
Result<void> check_name(std::string_view name);

// A fresh nonce each time, so one name gives a different text each time. The caller
// checks the name first. Fails only when the random source does.
Result<std::string> encrypt_name(const Key& master, std::string_view name,
                                 RandomSource& random = system_random());

// The plain name, or nothing when the text does not decode, does not authenticate under
// `master` or is not valid UTF-8. Trailing "=" are tolerated.
std::optional<std::string> decrypt_name(const Key& master, std::string_view stored);

}  // namespace ostrel::vault
