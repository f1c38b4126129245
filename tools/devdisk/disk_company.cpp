// Companies: members, editability, scope and read-only top-level folders.
#include <fmt/format.h>

#include "devdisk/disk.h"

namespace ostrel::devdisk {
namespace {

// One refusal shared by every method that finds no company row.
Refusal no_company() { return Refusal(404, "Компания не найдена"); }

}  // namespace

Outcome<std::optional<Id>> Disk::account_company(Id account) {
  std::lock_guard lock(mutex_);
  return company_of(account);
}

// The scope is set after the insert because it is built from the new id: company 3 gets
// "company-3". Until the update runs, the row holds an empty scope.
Outcome<Id> Disk::create_company(const std::string& name, bool editable) {
  std::lock_guard lock(mutex_);
  if (name.empty()) return tl::unexpected(Refusal(400, "Укажите название компании"));
  auto stmt = TRY(db_.prepare("INSERT INTO companies (name, editable, scope) VALUES (?1, ?2, '')"));
  TRY(stmt.bind(name, editable).run());
  Id id = db_.last_insert_id();
  auto scope = TRY(db_.prepare("UPDATE companies SET scope = ?2 WHERE id = ?1"));
  TRY(scope.bind(id, fmt::format("company-{}", id)).run());
  return id;
}

Outcome<void> Disk::add_company_member(Id company, Id account) {
  std::lock_guard lock(mutex_);
  TRY(account_exists(account));
  auto exists = TRY(db_.prepare("SELECT 1 FROM companies WHERE id = ?1"));
  exists.bind(company);
  if (!TRY(exists.step())) return tl::unexpected(no_company());
  // An account belongs to at most one company. Adding it again to its own company does nothing,
  // because of INSERT OR IGNORE.
  auto current = TRY(company_of(account));
  if (current && *current != company) {
    return tl::unexpected(Refusal(409, "Аккаунт уже состоит в другой компании"));
  }
  auto stmt = TRY(db_.prepare(
      "INSERT OR IGNORE INTO company_members (account_id, company_id) VALUES (?1, ?2)"));
  TRY(stmt.bind(account, company).run());
  return {};
}

Outcome<void> Disk::set_company_editable(Id company, bool editable) {
  std::lock_guard lock(mutex_);
  auto stmt = TRY(db_.prepare("UPDATE companies SET editable = ?2 WHERE id = ?1"));
  TRY(stmt.bind(company, editable).run());
  // In SQLite, changes() counts rows matched by the WHERE clause even when the value stays the
  // same, so 0 here means the id is unknown.
  if (db_.changes() == 0) return tl::unexpected(no_company());
  return {};
}

Outcome<void> Disk::set_company_scope(Id company, const std::string& scope) {
  std::lock_guard lock(mutex_);
  auto stmt = TRY(db_.prepare("UPDATE companies SET scope = ?2 WHERE id = ?1"));
  TRY(stmt.bind(company, scope).run());
  if (db_.changes() == 0) return tl::unexpected(no_company());
  return {};
}

Outcome<void> Disk::set_folder_readonly(Id node_id, bool readonly) {
  std::lock_guard lock(mutex_);
  auto node = TRY(live_node(node_id));
  // Only a folder at the top level of a company tree qualifies. Files, nested folders and folders
  // in other trees are refused.
  if (node.tree.kind != TreeKind::company || node.parent_id || node.kind != "folder") {
    return tl::unexpected(
        Refusal(400, "Только для чтения можно сделать лишь папку верхнего уровня компании"));
  }
  // Both directions are idempotent: marking twice is ignored, and clearing an unmarked folder
  // deletes nothing.
  auto stmt =
      TRY(db_.prepare(readonly ? "INSERT OR IGNORE INTO company_readonly (node_id) VALUES (?1)"
                               : "DELETE FROM company_readonly WHERE node_id = ?1"));
  TRY(stmt.bind(node_id).run());
  return {};
}

}  // namespace ostrel::devdisk
