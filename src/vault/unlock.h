// The Safe's keys record and the two ways to unwrap its master key: the phrase
// (NFC, PBKDF2-HMAC-SHA256, AES-256-GCM) and the recovery key (lenient Base32).
// Pure functions, safe from any thread. Every derived key is wiped before returning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "vault/key.h"

namespace ostrel::vault {

inline constexpr const char* kWrongPhraseText = "Фраза не подходит";
inline constexpr const char* kWrongRecoveryKeyText = "Ключ восстановления не подходит";

// The record the disk keeps for a switched-on Safe; the Base64 fields are kept as
// sent and checked when the key is unwrapped.
struct VaultKeys {
  std::string salt;
  std::uint32_t iterations = 0;
  std::string iv;
  std::string wrapped;
  std::string recovery_iv;
  std::string recovery_wrapped;
  std::int64_t root_id = 0;
};

// Every key is required; "iterations" must be a whole number within 32 unsigned bits
// and "root_id" within 64 signed bits. Throws std::exception with the reason otherwise.
void from_json(const nlohmann::json& j, VaultKeys& out);

// The master key, or kWrongPhraseText for a wrong phrase, zero iterations or a record
// that does not decode. The phrase is normalised to NFC and not trimmed.
Result<Key> unlock_with_phrase(const VaultKeys& keys, std::string_view phrase);

// The master key, or kWrongRecoveryKeyText. The text is fully upper-cased and read
// leniently (spaces, hyphens and anything else outside the alphabet are skipped); it
// must hold exactly 32 bytes.
Result<Key> unlock_with_recovery_key(const VaultKeys& keys, std::string_view text);

}  // namespace ostrel::vault
