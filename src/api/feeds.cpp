/*
 * Decodes the service's changes feeds into pages of SyncNode records and fetches one page of the
 * personal or company feed after a cursor. The from_json overloads let the JSON library build
 * these records; company_changes turns a 404 into an absent page rather than an error.
 */
#include "api/feeds.h"

#include <fmt/format.h>

#include "api/json_record.h"

namespace ostrel::api {

void from_json(const nlohmann::json& j, SyncNode& node) {
  read_key(j, "id", node.id);
  read_optional_key(j, "parent_id", node.parent_id);
  std::string kind;
  read_key(j, "kind", kind);
  // The kind arrives as text and is mapped through node_kind_from, so the record holds a NodeKind.
  node.kind = node_kind_from(kind);
  read_key(j, "name", node.name);
  read_optional_key(j, "version_id", node.version_id);
  read_optional_key(j, "sha256", node.sha256);
  read_key(j, "size", node.size);
  read_key(j, "deleted", node.deleted);
}

void from_json(const nlohmann::json& j, SyncChanges& page) {
  read_key(j, "items", page.items);
  read_key(j, "cursor", page.cursor);
  read_key(j, "more", page.more);
}

void from_json(const nlohmann::json& j, CompanyChanges& page) {
  read_key(j, "items", page.items);
  read_key(j, "cursor", page.cursor);
  read_key(j, "more", page.more);
  read_key(j, "company", page.company);
  read_key(j, "scope", page.scope);
  read_key(j, "editable", page.editable);
  // Cleared first, so an absent or null key leaves an empty list even in a reused page.
  page.readonly.clear();
  const auto readonly = j.find("readonly");
  if (readonly == j.end() || readonly->is_null()) return;
  // Anything but an array or null throws DecodeError, and the fetch then fails with Network.
  if (!readonly->is_array()) {
    throw detail::DecodeError(std::string("key 'readonly': array expected, found ") +
                              readonly->type_name());
  }
  // Element by element, so a fraction or an out-of-range id is refused, not truncated.
  for (const auto& id : *readonly) {
    page.readonly.push_back(detail::read_integer<std::int64_t>(id, "readonly"));
  }
}

tl::expected<SyncChanges, ApiError> sync_changes(const ApiClient& client, std::int64_t since) {
  // `since` is the cursor of the previous page.
  return client.fetch<SyncChanges>(Method::Get, fmt::format("/sync/changes?since={}", since));
}

tl::expected<std::optional<CompanyChanges>, ApiError> company_changes(const ApiClient& client,
                                                                      std::int64_t since) {
  auto page = client.fetch<CompanyChanges>(Method::Get,
                                           fmt::format("/sync/company/changes?since={}", since));
  if (page) return std::optional<CompanyChanges>(std::move(*page));
  // Only a Server error carries a status, so this matches a 404 reply alone; every other failure
  // passes through unchanged.
  if (page.error().status() == 404) return std::optional<CompanyChanges>();
  return tl::unexpected(std::move(page).error());
}

}  // namespace ostrel::api
