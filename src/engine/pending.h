// Items deleted on this computer that the disk still keeps, and where a path
// shown to the user belongs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/name_rules.h"
#include "base/result.h"
#include "engine/shared.h"
#include "engine/status.h"
#include "store/database.h"

namespace ostrel::engine {

// The pending list: every entry marked missing whose parent is not itself marked
// missing, from state.db as they are and from company.db under "Файлы компании/",
// sorted by path in byte order. A folder deleted whole appears once, without its
// contents. A database that cannot be read contributes nothing.
std::vector<PendingItem> compute_pending_list(const Shared& shared);

// A path as the pending list shows it: which database it belongs to and its path
// there. "Файлы компании/x" is x in company.db; everything else is itself in state.db.
struct Routed {
  store::Database& database;
  std::string relative;
};
Routed route(const Shared& shared, std::string_view path);

// Whether a shown path belongs to the company tree (starts with the bytes
// "Файлы компании", as the mixing rule of delete_remote counts them).
bool is_company_path(std::string_view path);

}  // namespace ostrel::engine
