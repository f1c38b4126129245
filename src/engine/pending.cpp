/*
 * Builds the pending list from both trees' databases and maps a shown path back to its database:
 * add_top_missing keeps the topmost missing entries of one database, compute_pending_list prefixes
 * company paths and merges both lists by sorting, and route strips that prefix again.
 */
#include "engine/pending.h"

#include <algorithm>

#include "base/file_facts.h"

namespace ostrel::engine {
namespace {

void add_top_missing(store::Database& database, std::string_view prefix,
                     std::vector<PendingItem>& out) {
  auto entries = load_entries(database.tree(), store::EntryRows::missing);
  if (!entries) return;
  for (const auto& [path, entry] : *entries) {
    // An entry whose parent is missing too is skipped, so with "a" and "a/b" both missing only "a"
    // is listed.
    if (!entries->contains(parent_of(path))) {
      out.push_back({std::string(prefix) + path, std::string(to_text(entry.kind))});
    }
  }
}

}  // namespace

std::vector<PendingItem> compute_pending_list(const Shared& shared) {
  std::vector<PendingItem> items;
  add_top_missing(shared.services()->state_db(), "", items);
  add_top_missing(shared.services()->company_db(), std::string(kCompanyRoot) + "/", items);
  std::sort(items.begin(), items.end(),
            [](const PendingItem& a, const PendingItem& b) { return a.path < b.path; });
  return items;
}

Routed route(const Shared& shared, std::string_view path) {
  // With the slash, a name that only begins with the company folder's name stays in state.db.
  std::string company_prefix = std::string(kCompanyRoot) + "/";
  if (path.starts_with(company_prefix)) {
    return {shared.services()->company_db(), std::string(path.substr(company_prefix.size()))};
  }
  return {shared.services()->state_db(), std::string(path)};
}

bool is_company_path(std::string_view path) { return path.starts_with(kCompanyRoot); }

}  // namespace ostrel::engine
