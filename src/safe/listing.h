// What the Safe shows of a folder: children with decrypted names, sorted, and the
// path above it; and the name clash rule of new and renamed nodes. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/nodes.h"
#include "base/json.h"
#include "vault/key.h"

namespace ostrel::safe {

// Shown for a name that does not decrypt.
inline constexpr std::string_view kUnreadableName = "…";

struct SafeItem {
  std::int64_t id = 0;
  std::string kind;  // as the disk sent it: "file" or "folder"
  std::string name;  // decrypted, or kUnreadableName
  bool readable = false;
  std::string stored_name;  // the encrypted name as stored
  std::int64_t size = 0;    // plain size for files, 0 otherwise
  std::int64_t stored_size = 0;
  std::string updated_at;

  bool is_folder() const { return kind == "folder"; }
};

// Decrypts the names and works out the plain sizes, in the listing's order.
std::vector<SafeItem> decrypt_items(const vault::Key& master,
                                    const std::vector<api::FolderItem>& items);

// Folders first, then everything else; each group by lower-cased name compared byte by
// byte. Items of equal keys keep their order.
void sort_items(std::vector<SafeItem>& items);

// Whether an item other than `except` has `name`, ignoring letter case. Unreadable
// items take part under kUnreadableName.
bool name_taken(const std::vector<SafeItem>& items, std::string_view name,
                std::optional<std::int64_t> except = std::nullopt);

// The SafeListing record: "folder_id", "root_id", "path" (the service's path without the
// Safe's top folder, names decrypted) and "items".
Json listing_record(const vault::Key& master, std::int64_t folder_id, std::int64_t root_id,
                    const api::FolderOut& folder);

}  // namespace ostrel::safe
