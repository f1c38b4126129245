/*
 * Turns a folder listing from the service into what the Safe shows. decrypt_items decrypts each
 * name with the master key, falling back to the placeholder, and gives files their plain sizes.
 * sort_items orders the result for display. listing_record chains the two and also decrypts the
 * path above the folder, dropping the Safe's root. name_taken compares names lower-cased, as the
 * listing shows them.
 */
#include "safe/listing.h"

#include <algorithm>
#include <utility>

#include "vault/file_format.h"
#include "vault/names.h"
#include "vault/unicode.h"

namespace ostrel::safe {
namespace {

// Path steps need only a name, so a failed decryption just becomes the placeholder.
std::string shown_name(const vault::Key& master, std::string_view stored) {
  return vault::decrypt_name(master, stored).value_or(std::string(kUnreadableName));
}

}  // namespace

std::vector<SafeItem> decrypt_items(const vault::Key& master,
                                    const std::vector<api::FolderItem>& items) {
  std::vector<SafeItem> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    auto name = vault::decrypt_name(master, item.name);
    SafeItem safe_item{.id = item.id,
                       .kind = item.kind,
                       .name = name ? std::move(*name) : std::string(kUnreadableName),
                       .readable = name.has_value(),
                       .stored_name = item.name,
                       .size = 0,
                       .stored_size = item.size,
                       .updated_at = item.updated_at};
    // Only kind "file" gets a plain size derived from its stored size; folders and any other kind
    // keep 0.
    if (item.kind == "file") safe_item.size = vault::plain_size(item.size);
    out.push_back(std::move(safe_item));
  }
  return out;
}

void sort_items(std::vector<SafeItem>& items) {
  // Each key is lower-cased once up front, not in every comparison; the items are moved out and
  // then back, so the vector is emptied and refilled in sorted order.
  std::vector<std::pair<std::string, SafeItem>> keyed;
  keyed.reserve(items.size());
  for (auto& item : items) keyed.emplace_back(vault::to_lower(item.name), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    // A folder sorts before a non-folder whatever its name; only items of the same group reach the
    // name comparison.
    if (a.second.is_folder() != b.second.is_folder()) return a.second.is_folder();
    return a.first < b.first;
  });
  items.clear();
  for (auto& [key, item] : keyed) items.push_back(std::move(item));
}

bool name_taken(const std::vector<SafeItem>& items, std::string_view name,
                std::optional<std::int64_t> except) {
  const std::string wanted = vault::to_lower(name);
  return std::any_of(items.begin(), items.end(), [&](const SafeItem& item) {
    // An empty `except` never equals an id, so then every item is checked.
    return item.id != except && vault::to_lower(item.name) == wanted;
  });
}

Json listing_record(const vault::Key& master, std::int64_t folder_id, std::int64_t root_id,
                    const api::FolderOut& folder) {
  Json path = Json::array();
  for (const auto& step : folder.path) {
    // Every step with the root's id is skipped, wherever it appears in the path.
    if (step.id == root_id) continue;
    path.push_back(Json{{"id", step.id}, {"name", shown_name(master, step.name)}});
  }
  std::vector<SafeItem> items = decrypt_items(master, folder.items);
  sort_items(items);
  Json records = Json::array();
  for (const auto& item : items) {
    records.push_back(Json{{"id", item.id},
                           {"kind", item.kind},
                           {"name", item.name},
                           {"size", item.size},
                           {"stored_size", item.stored_size},
                           {"updated_at", item.updated_at}});
  }
  return Json{{"folder_id", folder_id},
              {"root_id", root_id},
              {"path", std::move(path)},
              {"items", std::move(records)}};
}

}  // namespace ostrel::safe
