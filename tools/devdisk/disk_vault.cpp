// The Safe: the master key wrapped under the phrase and under a recovery key.
#include "devdisk/crypto.h"
#include "devdisk/disk.h"

namespace ostrel::devdisk {
namespace {

constexpr const char* kVaultRootName = "Сейф";

// Puts a dash before every group of four after the first: 'ABCDEFGHIJ' becomes 'ABCD-EFGH-IJ'.
std::string grouped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && i % 4 == 0) out.push_back('-');
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

// Enables the Safe once per account. A random 32-byte master key is wrapped with AES-GCM twice:
// under a PBKDF2-SHA256 key from the phrase and under a random recovery key. The wrapped copies
// are stored in base64 with the salt, IVs and iteration count.
Outcome<std::string> Disk::enable_vault(Id account, const std::string& phrase) {
  std::lock_guard lock(mutex_);
  TRY(account_exists(account));
  auto existing = TRY(db_.prepare("SELECT 1 FROM vaults WHERE account_id = ?1"));
  existing.bind(account);
  if (TRY(existing.step())) return tl::unexpected(Refusal(409, "«Сейф» уже включён"));
  if (phrase.empty()) return tl::unexpected(Refusal(400, "Фраза не может быть пустой"));
  // The phrase is NFC-normalized first, so composed and decomposed spellings of the same text
  // derive the same key.
  auto normal = nfc(phrase);
  if (!normal) return tl::unexpected(Refusal(400, normal.error().text));

  SecretBytes master(TRY(random_bytes(32)));
  SecretBytes recovery(TRY(random_bytes(32)));
  std::string salt = TRY(random_bytes(16));
  std::string iv = TRY(random_bytes(12));
  std::string recovery_iv = TRY(random_bytes(12));
  std::uint32_t iterations = options_.kdf_iterations;
  SecretBytes phrase_key(pbkdf2_sha256(*normal, salt, iterations, 32));
  std::string wrapped = TRY(aes_gcm_encrypt(phrase_key.view(), iv, master.view()));
  // Each wrap has its own random IV, because the two keys encrypt the same master.
  std::string recovery_wrapped = TRY(aes_gcm_encrypt(recovery.view(), recovery_iv, master.view()));

  auto tx = TRY(Transaction::begin(db_));
  // The Safe's root folder and the vaults row are written in one transaction.
  Id root = TRY(insert_folder(Tree::vault(account), std::nullopt, kVaultRootName));
  auto insert =
      TRY(db_.prepare("INSERT INTO vaults (account_id, salt, iterations, iv, wrapped, recovery_iv, "
                      "recovery_wrapped, root_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  TRY(insert
          .bind(account, base64_encode(salt), static_cast<std::int64_t>(iterations),
                base64_encode(iv), base64_encode(wrapped), base64_encode(recovery_iv),
                base64_encode(recovery_wrapped), root)
          .run());
  TRY(tx.commit());
  // The recovery key is not part of the stored row, so this return value is its only way out of
  // this method: base32 in dash-separated groups of four.
  return grouped(base32_encode(recovery.view()));
}

Outcome<std::optional<Id>> Disk::vault_root(Id account) {
  std::lock_guard lock(mutex_);
  auto stmt = TRY(db_.prepare("SELECT root_id FROM vaults WHERE account_id = ?1"));
  stmt.bind(account);
  if (!TRY(stmt.step())) return std::optional<Id>();
  return std::optional<Id>(stmt.int64(0));
}

// Hands the stored base64 fields back unchanged for the client to unwrap the master key. Returns
// JSON null when the account has no Safe.
Outcome<nlohmann::json> Disk::vault_keys(Id account) {
  std::lock_guard lock(mutex_);
  auto stmt = TRY(
      db_.prepare("SELECT salt, iterations, iv, wrapped, recovery_iv, recovery_wrapped, root_id "
                  "FROM vaults WHERE account_id = ?1"));
  stmt.bind(account);
  if (!TRY(stmt.step())) return nlohmann::json(nullptr);
  return nlohmann::json{{"salt", stmt.text(0)},        {"iterations", stmt.int64(1)},
                        {"iv", stmt.text(2)},          {"wrapped", stmt.text(3)},
                        {"recovery_iv", stmt.text(4)}, {"recovery_wrapped", stmt.text(5)},
                        {"root_id", stmt.int64(6)}};
}

}  // namespace ostrel::devdisk
