// Accounts, passwords, the authenticator and device tokens.
#include <fmt/format.h>

#include "devdisk/crypto.h"
#include "devdisk/disk.h"

namespace ostrel::devdisk {
namespace {

// Low on purpose: every test signs in several times; the stand-in guards no real data.
constexpr std::uint32_t kPasswordIterations = 2'000;
// Counts bytes, not characters: a four-letter Cyrillic password takes eight bytes in UTF-8 and
// passes.
constexpr std::size_t kMinPasswordLength = 8;

// An unknown e-mail and a wrong password get the same refusal, so the reply does not show which of
// the two was wrong.
Refusal bad_credentials() { return Refusal(400, "Неверный e-mail или пароль"); }

// True for the empty string as well as for one made only of spaces, tabs and line breaks, because
// find_first_not_of then finds nothing.
bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// Only the first '@' is checked: "a@b" passes, while "@b" and "a@" fail. The name must not be
// blank and may be at most 200 bytes of valid UTF-8.
Outcome<Id> Disk::create_account(const std::string& email, const std::string& password,
                                 const std::string& name) {
  std::lock_guard lock(mutex_);
  auto at = email.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == email.size() || email.size() > 254 ||
      email.find_first_of(" \t\r\n") != std::string::npos || !valid_utf8(email)) {
    return tl::unexpected(Refusal(400, "Неверный e-mail"));
  }
  if (password.size() < kMinPasswordLength) {
    return tl::unexpected(Refusal(400, "Пароль должен быть не короче 8 символов"));
  }
  if (blank(name) || !valid_utf8(name) || name.size() > 200) {
    return tl::unexpected(Refusal(400, "Укажите имя"));
  }
  // The mutex is held from this check until the insert, so two calls cannot both pass the check
  // for the same e-mail.
  auto existing = TRY(db_.prepare("SELECT 1 FROM accounts WHERE email = ?1"));
  existing.bind(email);
  if (TRY(existing.step())) {
    return tl::unexpected(Refusal(409, "Аккаунт с таким e-mail уже есть"));
  }
  // A fresh 16-byte salt for each account. The iteration count is stored in the row, and
  // check_password reads it back from there, so the count is fixed per account when it is created.
  std::string salt = TRY(random_bytes(16));
  std::string hash = pbkdf2_sha256(password, salt, kPasswordIterations, 32);
  auto insert = TRY(db_.prepare(
      "INSERT INTO accounts (email, name, password_salt, password_hash, password_iterations, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  TRY(insert
          .bind(email, name, Blob{salt}, Blob{hash}, static_cast<std::int64_t>(kPasswordIterations),
                now())
          .run());
  return db_.last_insert_id();
}

// Gives an empty optional, not a refusal, when no account has this e-mail.
Outcome<std::optional<Id>> Disk::find_account(const std::string& email) {
  std::lock_guard lock(mutex_);
  auto stmt = TRY(db_.prepare("SELECT id FROM accounts WHERE email = ?1"));
  stmt.bind(email);
  if (!TRY(stmt.step())) return std::optional<Id>();
  return std::optional<Id>(stmt.int64(0));
}

// Takes no lock because its callers, check_password and submit_factor, already hold the mutex.
// Gives false both for an unknown account and for one without a secret.
Outcome<bool> Disk::totp_matches(Id account, const std::string& code) {
  auto stmt = TRY(db_.prepare("SELECT totp_secret FROM accounts WHERE id = ?1"));
  stmt.bind(account);
  if (!TRY(stmt.step()) || stmt.is_null(0)) return false;
  std::string secret = stmt.text(0);
  std::int64_t t = now();
  bool match = false;
  // Accepts the code for the previous, current or next 30-second step. With `|| match` placed
  // last, all three codes are computed on every call, even after one has matched.
  for (int step = -1; step <= 1; ++step) {
    match = equal_secret(totp_code(secret, t + step * 30), code) || match;
  }
  return match;
}

// The password is checked first. The code is asked for only when the account has a secret, and any
// code given for an account without a secret is ignored.
Outcome<Id> Disk::check_password(const std::string& email, const std::string& password,
                                 const std::string& totp) {
  std::lock_guard lock(mutex_);
  auto stmt = TRY(db_.prepare(
      "SELECT id, password_salt, password_hash, password_iterations, totp_secret IS NOT NULL "
      "FROM accounts WHERE email = ?1"));
  stmt.bind(email);
  if (!TRY(stmt.step())) return tl::unexpected(bad_credentials());
  Id account = stmt.int64(0);
  // Hashes with the salt and iteration count stored in the row, so each account is checked with
  // the parameters it was created with.
  std::string hash =
      pbkdf2_sha256(password, stmt.text(1), static_cast<std::uint32_t>(stmt.int64(3)), 32);
  if (!equal_secret(hash, stmt.text(2))) return tl::unexpected(bad_credentials());
  if (stmt.int64(4) != 0) {
    // A blank code gets 428 rather than 400, which separates "a code is needed" from "the code is
    // wrong".
    if (blank(totp)) return tl::unexpected(Refusal(428, "Введите код из приложения"));
    if (!TRY(totp_matches(account, totp))) {
      return tl::unexpected(Refusal(400, "Неверный код из приложения"));
    }
  }
  return account;
}

Outcome<nlohmann::json> Disk::account_json(Id account) {
  std::lock_guard lock(mutex_);
  auto stmt =
      TRY(db_.prepare("SELECT email, name, totp_secret IS NOT NULL FROM accounts WHERE id = ?1"));
  stmt.bind(account);
  if (!TRY(stmt.step())) return tl::unexpected(Refusal(404, "Аккаунт не найден"));
  return nlohmann::json{
      {"email", stmt.text(0)}, {"name", stmt.text(1)}, {"totp_enabled", stmt.int64(2) != 0}};
}

// check_password and account_json each take and release the mutex. The lock here must come after
// both calls, because std::mutex is not recursive and locking it earlier would deadlock.
Outcome<nlohmann::json> Disk::login(const LoginRequest& request) {
  Id account = TRY(check_password(request.email, request.password, request.totp.value_or("")));
  nlohmann::json user = TRY(account_json(account));
  std::lock_guard lock(mutex_);
  // The client gets 32 random bytes as 64 hex characters only in this reply. Only their SHA-256 is
  // stored, so the token cannot be read back later.
  std::string token = to_hex(TRY(random_bytes(32)));
  std::string name = request.name.empty() ? "Устройство" : request.name;
  auto insert = TRY(db_.prepare(
      "INSERT INTO devices (account_id, token_hash, name, platform, created_at, last_seen_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?5)"));
  // ?5 is bound once and fills both created_at and last_seen_at.
  TRY(insert.bind(account, to_hex(sha256(token)), name, request.platform, now()).run());
  return nlohmann::json{{"token", token}, {"user", user}, {"device_id", db_.last_insert_id()}};
}

Outcome<Caller> Disk::authenticate(std::string_view token) {
  std::lock_guard lock(mutex_);
  // Tokens are looked up by their hash, so the stored value never is the secret itself.
  auto stmt = TRY(db_.prepare(
      "SELECT id, account_id, last_seen_at FROM devices WHERE token_hash = ?1 AND revoked = 0"));
  stmt.bind(to_hex(sha256(token)));
  // An empty token is refused even if its hash would match a row. Revoked devices are excluded by
  // the query itself.
  if (token.empty() || !TRY(stmt.step())) return tl::unexpected(Refusal(401, "Требуется вход"));
  // The columns come back as device id and then account id, so they are swapped to fit Caller's
  // field order.
  Caller caller{stmt.int64(1), stmt.int64(0)};
  // Written only when it changes: a write on every request cost as much as the request.
  if (const std::int64_t at = now(); stmt.int64(2) != at) {
    auto seen = TRY(db_.prepare("UPDATE devices SET last_seen_at = ?2 WHERE id = ?1"));
    TRY(seen.bind(caller.device, at).run());
  }
  return caller;
}

Outcome<nlohmann::json> Disk::list_devices(const Caller& caller) {
  std::lock_guard lock(mutex_);
  auto stmt =
      TRY(db_.prepare("SELECT id, name, platform, created_at, last_seen_at FROM devices "
                      "WHERE account_id = ?1 AND revoked = 0 ORDER BY id"));
  stmt.bind(caller.account);
  nlohmann::json list = nlohmann::json::array();
  while (TRY(stmt.step())) {
    list.push_back({{"id", stmt.int64(0)},
                    {"name", stmt.text(1)},
                    {"platform", stmt.text(2)},
                    {"created_at", iso_time(stmt.int64(3))},
                    {"last_seen_at", iso_time(stmt.int64(4))},
                    {"current", stmt.int64(0) == caller.device}});
  }
  return list;
}

Outcome<void> Disk::revoke_device(const Caller& caller, Id device) {
  std::lock_guard lock(mutex_);
  auto stmt = TRY(db_.prepare(
      "UPDATE devices SET revoked = 1 WHERE id = ?1 AND account_id = ?2 AND revoked = 0"));
  TRY(stmt.bind(device, caller.account).run());
  // A device of another account, an unknown id and an already revoked device all give the same
  // 404, since none of them updates a row.
  if (db_.changes() == 0) return tl::unexpected(Refusal(404, "Устройство не найдено"));
  return {};
}

// A blank secret clears the authenticator by storing NULL. Text that is not blank but decodes to
// nothing is refused. The decoded bytes are stored, not the Base32 text.
Outcome<void> Disk::set_totp_secret(Id account, const std::string& base32_secret) {
  std::lock_guard lock(mutex_);
  TRY(account_exists(account));
  std::string secret = base32_decode(base32_secret);
  if (!blank(base32_secret) && secret.empty()) {
    return tl::unexpected(Refusal(400, "Секрет должен быть в Base32"));
  }
  auto stmt = TRY(db_.prepare("UPDATE accounts SET totp_secret = ?2 WHERE id = ?1"));
  std::optional<Blob> value;
  if (!secret.empty()) value = Blob{secret};
  TRY(stmt.bind(account, value).run());
  return {};
}

Outcome<std::string> Disk::current_totp(Id account) {
  std::lock_guard lock(mutex_);
  auto stmt = TRY(db_.prepare("SELECT totp_secret FROM accounts WHERE id = ?1"));
  stmt.bind(account);
  if (!TRY(stmt.step())) return tl::unexpected(Refusal(404, "Аккаунт не найден"));
  // This gives a separate 404 from an unknown account, so a test can tell "no account" from "no
  // authenticator".
  if (stmt.is_null(0))
    return tl::unexpected(Refusal(404, "Приложение-аутентификатор не подключено"));
  return totp_code(stmt.text(0), now());
}

}  // namespace ostrel::devdisk
