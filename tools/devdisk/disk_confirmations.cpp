// Confirmations of deletions: factors in order, codes, attempts, expiry, the trash.
#include <fmt/format.h>

#include <algorithm>

#include "devdisk/crypto.h"
#include "devdisk/disk.h"

namespace ostrel::devdisk {
namespace {

// The only names set_confirmation_factors accepts. An account's own order of factors is the order
// in which submit_factor demands them.
constexpr std::string_view kFactors[] = {"password", "totp", "email", "new_email"};

Refusal not_found() { return Refusal(404, "Подтверждение не найдено"); }

// Four random bytes are read big-endian into a 32-bit value, reduced mod 1,000,000 and
// zero-padded: a value of 42 becomes "000042".
Outcome<std::string> six_digits() {
  std::string bytes = TRY(random_bytes(4));
  std::uint32_t value = 0;
  for (unsigned char c : bytes) value = (value << 8) | c;
  return fmt::format("{:06}", value % 1'000'000);
}

// Lets a user type "123 456" or "123-456" and still match "123456". It is used for codes only,
// never for the password factor.
std::string without_spaces(const std::string& code) {
  std::string out;
  for (char c : code) {
    if (c != ' ' && c != '\t' && c != '-') out.push_back(c);
  }
  return out;
}

// Any factor other than the first three gets the new-address text. Only factors from the
// confirmation's required list reach this function.
std::string wrong_code_text(const std::string& factor) {
  if (factor == "password") return "Неверный пароль";
  if (factor == "totp") return "Неверный код из приложения";
  if (factor == "email") return "Неверный код из письма";
  return "Неверный код из письма на новый адрес";
}

struct ConfirmationRow {
  std::string id;
  Id account = 0;
  std::vector<Id> node_ids;
  std::vector<std::string> required;
  std::vector<std::string> done;
  std::string state;
  std::optional<std::string> failure;
  std::int64_t attempts = 0;
  std::optional<std::string> email_code;
  std::optional<std::string> new_email_code;
  std::int64_t expires_at = 0;
};

// node_ids, required and done are kept as JSON arrays in text columns and parsed here. A missing
// id gives an empty optional.
Outcome<std::optional<ConfirmationRow>> load_confirmation(Db& db, const std::string& id) {
  auto stmt = TRY(db.prepare(
      "SELECT id, account_id, node_ids, required, done, state, failure, attempts, email_code, "
      "new_email_code, expires_at FROM confirmations WHERE id = ?1"));
  stmt.bind(id);
  if (!TRY(stmt.step())) return std::optional<ConfirmationRow>();
  ConfirmationRow row;
  row.id = stmt.text(0);
  row.account = stmt.int64(1);
  row.node_ids = nlohmann::json::parse(stmt.text(2)).get<std::vector<Id>>();
  row.required = nlohmann::json::parse(stmt.text(3)).get<std::vector<std::string>>();
  row.done = nlohmann::json::parse(stmt.text(4)).get<std::vector<std::string>>();
  row.state = stmt.text(5);
  row.failure = stmt.opt_text(6);
  row.attempts = stmt.int64(7);
  row.email_code = stmt.opt_text(8);
  row.new_email_code = stmt.opt_text(9);
  row.expires_at = stmt.int64(10);
  return std::optional<ConfirmationRow>(std::move(row));
}

// Writes only the fields that change after creation. The codes, node list, required list and
// expiry stay as they were inserted.
Outcome<void> save_confirmation(Db& db, const ConfirmationRow& row) {
  auto stmt = TRY(db.prepare(
      "UPDATE confirmations SET done = ?2, state = ?3, failure = ?4, attempts = ?5 WHERE id = ?1"));
  TRY(stmt.bind(row.id, nlohmann::json(row.done).dump(), row.state, row.failure, row.attempts)
          .run());
  return {};
}

}  // namespace

// Takes no lock and is called with the mutex held. The failure field is JSON null when there is
// none.
Outcome<nlohmann::json> Disk::confirmation_json(const std::string& id) {
  auto row = TRY(load_confirmation(db_, id));
  if (!row) return tl::unexpected(not_found());
  return nlohmann::json{{"id", row->id},
                        {"kind", "delete"},
                        {"state", row->state},
                        {"required", row->required},
                        {"done", row->done},
                        {"failure", row->failure ? nlohmann::json(*row->failure) : nullptr},
                        {"node_ids", row->node_ids},
                        {"expires_at", iso_time(row->expires_at)}};
}

Outcome<nlohmann::json> Disk::request_delete(const Caller& caller, const std::vector<Id>& nodes) {
  std::lock_guard lock(mutex_);
  if (nodes.empty()) return tl::unexpected(Refusal(400, "Не выбрано ни одного объекта"));
  // Every node must be live, visible to the caller and writable in its parent before anything is
  // recorded. The first node that fails ends the request.
  for (Id id : nodes) {
    auto node = TRY(visible_node(caller.account, id));
    TRY(check_write(caller.account, node.tree, node.parent_id));
  }
  auto account =
      TRY(db_.prepare("SELECT factors, totp_secret IS NOT NULL FROM accounts "
                      "WHERE id = ?1"));
  account.bind(caller.account);
  if (!TRY(account.step())) return tl::unexpected(Refusal(401, "Требуется вход"));
  // By default the password is required, plus the authenticator when the account has one. A list
  // stored on the account replaces this default entirely, in its own order.
  std::vector<std::string> required{"password"};
  if (account.int64(1) != 0) required.push_back("totp");
  if (!account.is_null(0)) {
    required = nlohmann::json::parse(account.text(0)).get<std::vector<std::string>>();
  }
  auto needs = [&](std::string_view factor) {
    return std::find(required.begin(), required.end(), factor) != required.end();
  };
  std::optional<std::string> email_code;
  std::optional<std::string> new_email_code;
  // Codes are generated only for the mail factors that are required. The other code column stays
  // NULL.
  if (needs("email")) email_code = TRY(six_digits());
  if (needs("new_email")) new_email_code = TRY(six_digits());
  std::string id = to_hex(TRY(random_bytes(16)));
  std::string state = required.empty() ? "completed" : "pending";
  auto insert = TRY(db_.prepare(
      "INSERT INTO confirmations (id, account_id, kind, node_ids, required, done, state, "
      "email_code, new_email_code, created_at, expires_at) "
      "VALUES (?1, ?2, 'delete', ?3, ?4, '[]', ?5, ?6, ?7, ?8, ?9)"));
  auto tx = TRY(Transaction::begin(db_));
  TRY(insert
          .bind(id, caller.account, nlohmann::json(nodes).dump(), nlohmann::json(required).dump(),
                state, email_code, new_email_code, now(), now() + options_.confirmation_ttl_seconds)
          .run());
  // When no factor is required, the nodes are trashed in the same transaction that records the
  // confirmation as completed.
  if (required.empty()) {
    for (Id node : nodes) TRY(trash_subtree(node));
  }
  TRY(tx.commit());
  return confirmation_json(id);
}

Outcome<nlohmann::json> Disk::confirmation(const Caller& caller, const std::string& id) {
  std::lock_guard lock(mutex_);
  auto row = TRY(load_confirmation(db_, id));
  if (!row || row->account != caller.account) return tl::unexpected(not_found());
  return confirmation_json(id);
}

Outcome<nlohmann::json> Disk::submit_factor(const Caller& caller, const std::string& id,
                                            const std::string& factor, const std::string& code) {
  std::lock_guard lock(mutex_);
  auto found = TRY(load_confirmation(db_, id));
  if (!found || found->account != caller.account) return tl::unexpected(not_found());
  ConfirmationRow row = std::move(*found);
  // An expired pending confirmation is marked expired and returned as normal JSON, not as an
  // error. Any other finished state gives 409.
  if (row.state == "pending" && now() >= row.expires_at) {
    row.state = "expired";
    row.failure = "Время на подтверждение истекло";
    TRY(save_confirmation(db_, row));
    return confirmation_json(id);
  }
  if (row.state != "pending") return tl::unexpected(Refusal(409, "Подтверждение уже завершено"));
  auto is_done = [&](const std::string& f) {
    return std::find(row.done.begin(), row.done.end(), f) != row.done.end();
  };
  auto next = std::find_if(row.required.begin(), row.required.end(),
                           [&](const std::string& f) { return !is_done(f); });
  if (std::find(row.required.begin(), row.required.end(), factor) == row.required.end()) {
    return tl::unexpected(Refusal(400, "Этот способ подтверждения не запрошен"));
  }
  if (is_done(factor)) return tl::unexpected(Refusal(400, "Этот шаг уже подтверждён"));
  // `next` is the first required factor not yet done. With ["password", "totp"], sending totp
  // before password is refused.
  if (next != row.required.end() && *next != factor) {
    return tl::unexpected(Refusal(400, "Подтвердите шаги по порядку"));
  }

  bool right = false;
  if (factor == "password") {
    auto stmt =
        TRY(db_.prepare("SELECT password_salt, password_hash, password_iterations "
                        "FROM accounts WHERE id = ?1"));
    stmt.bind(caller.account);
    if (TRY(stmt.step())) {
      right = equal_secret(
          pbkdf2_sha256(code, stmt.text(0), static_cast<std::uint32_t>(stmt.int64(2)), 32),
          stmt.text(1));
    }
  } else if (factor == "totp") {
    right = TRY(totp_matches(caller.account, without_spaces(code)));
  } else {
    const auto& expected = factor == "email" ? row.email_code : row.new_email_code;
    right = expected && equal_secret(*expected, without_spaces(code));
  }

  // attempts is one counter per confirmation, shared by all factors. With max_factor_attempts 3,
  // the first two wrong codes get 400. The third marks the confirmation failed and returns its
  // JSON instead of an error.
  if (!right) {
    ++row.attempts;
    if (row.attempts < options_.max_factor_attempts) {
      TRY(save_confirmation(db_, row));
      return tl::unexpected(Refusal(400, wrong_code_text(factor)));
    }
    row.state = "failed";
    row.failure = "Слишком много неверных попыток";
    TRY(save_confirmation(db_, row));
    return confirmation_json(id);
  }

  row.done.push_back(factor);
  auto tx = TRY(Transaction::begin(db_));
  // Only the last factor triggers the deletion. Earlier factors just record themselves as done and
  // save.
  if (row.done.size() == row.required.size()) {
    // Rights may have changed while the user typed the codes.
    std::vector<Id> live;
    for (Id node_id : row.node_ids) {
      auto node = TRY(find_node(node_id));
      // Nodes already gone or already in the trash are skipped, not treated as errors.
      if (!node || node->deleted) continue;
      auto allowed = check_write(caller.account, node->tree, node->parent_id);
      // One node that is no longer writable fails the whole confirmation with that refusal's text,
      // and none of the nodes are trashed.
      if (!allowed) {
        row.state = "failed";
        row.failure = allowed.error().detail;
        break;
      }
      live.push_back(node_id);
    }
    if (row.state == "pending") {
      for (Id node_id : live) {
        // An earlier item of the list may have taken this one with it.
        if (!TRY(find_node(node_id))->deleted) TRY(trash_subtree(node_id));
      }
      row.state = "completed";
    }
  }
  // The saved state and the trashing commit together, so a failure in between leaves neither in
  // place.
  TRY(save_confirmation(db_, row));
  TRY(tx.commit());
  return confirmation_json(id);
}

Outcome<nlohmann::json> Disk::cancel_confirmation(const Caller& caller, const std::string& id) {
  std::lock_guard lock(mutex_);
  auto found = TRY(load_confirmation(db_, id));
  if (!found || found->account != caller.account) return tl::unexpected(not_found());
  // Only a pending confirmation is cancelled. A completed, failed or expired one is returned
  // unchanged.
  if (found->state == "pending") {
    found->state = "failed";
    found->failure = "Удаление отменено";
    TRY(save_confirmation(db_, *found));
  }
  return confirmation_json(id);
}

Outcome<void> Disk::set_confirmation_factors(Id account, const std::vector<std::string>& factors) {
  std::lock_guard lock(mutex_);
  TRY(account_exists(account));
  for (const auto& factor : factors) {
    if (std::find(std::begin(kFactors), std::end(kFactors), factor) == std::end(kFactors)) {
      return tl::unexpected(
          Refusal(400, fmt::format("Неизвестный способ подтверждения «{}»", factor)));
    }
  }
  auto stmt = TRY(db_.prepare("UPDATE accounts SET factors = ?2 WHERE id = ?1"));
  std::optional<std::string> value;
  // An empty list is stored as NULL, which makes request_delete fall back to its default factors.
  if (!factors.empty()) value = nlohmann::json(factors).dump();
  TRY(stmt.bind(account, value).run());
  return {};
}

Outcome<ConfirmationCodes> Disk::latest_codes(Id account) {
  std::lock_guard lock(mutex_);
  auto stmt = TRY(
      db_.prepare("SELECT id, email_code, new_email_code FROM confirmations WHERE account_id = ?1 "
                  "ORDER BY rowid DESC LIMIT 1"));
  stmt.bind(account);
  if (!TRY(stmt.step())) return tl::unexpected(Refusal(404, "Подтверждений ещё не было"));
  return ConfirmationCodes{stmt.text(0), stmt.opt_text(1).value_or(""),
                           stmt.opt_text(2).value_or("")};
}

}  // namespace ostrel::devdisk
