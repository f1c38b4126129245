/*
 * Implements the Safe commands on top of the disk API and the vault helpers. Commands that act
 * inside the Safe start from begin_session, whose result carries the client, the key and the
 * Safe's root id. safe_state and safe_unlock instead clone the client and fetch the keys record
 * themselves. API failures pass through disk_failure and local checks through fail.
 */
#include "safe/commands.h"

#include "api/nodes.h"
#include "api/session.h"
#include "safe/listing.h"
#include "safe/session.h"
#include "safe/vault_keys.h"
#include "vault/names.h"
#include "vault/unicode.h"

namespace ostrel::safe {
namespace {

// The checked, trimmed new name of a node in `folder_id`, encrypted; kNameTakenText when
// another child (any but `except`) already has it.
Result<std::string> new_stored_name(const Session& session, std::int64_t folder_id,
                                    std::string_view typed, std::optional<std::int64_t> except) {
  // The name is trimmed before the check, so "  Docs " is checked and stored as "Docs". It is
  // validated before the folder is listed, so a bad name costs no request.
  const std::string_view name = vault::trim_white_space(typed);
  TRY(vault::check_name(name));
  auto folder = api::list_folder(session.client, folder_id);
  if (!folder) return disk_failure(folder.error());
  // Names are compared after decryption, because the stored names are encrypted; `except` lets a
  // rename leave its own node out of the comparison.
  if (name_taken(decrypt_items(session.access.key, folder->items), name, except)) {
    return fail(kNameTakenText);
  }
  return vault::encrypt_name(session.access.key, name);
}

}  // namespace

Result<Json> safe_state(const SafeDeps& deps) {
  auto client = TRY(deps.client.clone());
  // Whether the Safe is open comes from local state and is read before the keys request; "enabled"
  // is whether the account has a keys record.
  const bool open = deps.state.is_open();
  auto keys = fetch_vault_keys(client);
  if (!keys) return disk_failure(keys.error());
  return Json{{"enabled", keys->has_value()}, {"open", open}};
}

Result<Json> safe_unlock(const SafeDeps& deps, std::string_view secret, bool recovery) {
  auto client = TRY(deps.client.clone());
  auto keys = fetch_vault_keys(client);
  if (!keys) return disk_failure(keys.error());
  // keys holds an optional record, and an empty one means the account has no Safe.
  if (!*keys) return fail(kNotEnabledText);
  auto key = TRY(recovery ? vault::unlock_with_recovery_key(**keys, secret)
                          : vault::unlock_with_phrase(**keys, secret));
  // The root id is kept with the key so later commands can reach the top folder without fetching
  // the keys again.
  deps.state.open(std::move(key), (*keys)->root_id);
  return Json(nullptr);
}

Json safe_lock(SafeState& state) {
  state.close();
  return Json(nullptr);
}

Result<Json> safe_list(const SafeDeps& deps, std::optional<std::int64_t> folder_id) {
  auto session = TRY(begin_session(deps));
  // No folder id means the Safe's top folder: safe_list(deps, nullopt) lists root_id.
  const std::int64_t folder = folder_id.value_or(session.access.root_id);
  auto listing = api::list_folder(session.client, folder);
  if (!listing) return disk_failure(listing.error());
  return listing_record(session.access.key, folder, session.access.root_id, *listing);
}

Result<Json> safe_mkdir(const SafeDeps& deps, std::int64_t folder_id, std::string_view name) {
  auto session = TRY(begin_session(deps));
  auto stored = TRY(new_stored_name(session, folder_id, name, std::nullopt));
  auto made = api::create_folder(session.client, stored, folder_id);
  if (!made) return disk_failure(made.error());
  return Json(nullptr);
}

Result<Json> safe_rename(const SafeDeps& deps, std::int64_t folder_id, std::int64_t node_id,
                         std::string_view name) {
  auto session = TRY(begin_session(deps));
  auto stored = TRY(new_stored_name(session, folder_id, name, node_id));
  auto renamed = api::rename_node(session.client, node_id, stored);
  if (!renamed) return disk_failure(renamed.error());
  return Json(nullptr);
}

Result<Json> safe_delete(const SafeDeps& deps, const std::vector<std::int64_t>& node_ids) {
  // The key is not needed, but a closed Safe refuses like every other Safe command.
  auto session = TRY(begin_session(deps));
  auto confirmation = api::request_delete(session.client, node_ids);
  if (!confirmation) return disk_failure(confirmation.error());
  return std::move(*confirmation);
}

}  // namespace ostrel::safe
