/*
 * Pulls the personal and company change feeds page by page, turning each page's nodes into tree
 * rows stored with the page's cursor. Each round checks for a stop request, reads the stored
 * cursor, fetches from it and rejects a page that cannot advance. It then writes the page and
 * repeats while the service says there is more. The company loop also compares the stored scope: a
 * new scope empties the tree and, when the cursor had moved, starts the round again.
 */
#include "engine/feeds.h"

#include <vector>

#include <fmt/format.h>

#include "api/feeds.h"
#include "store/settings_keys.h"

namespace ostrel::engine {
namespace {

// Moves the name and hash out of the API node, which is not used afterwards.
store::RemoteNode to_row(api::SyncNode&& node) {
  return store::RemoteNode{node.id,
                           node.parent_id,
                           node.kind,
                           std::move(node.name),
                           node.version_id,
                           std::move(node.sha256),
                           node.size,
                           node.deleted};
}

SyncResult<void> write_page(store::Database& database, std::vector<api::SyncNode>&& items,
                            std::int64_t cursor) {
  std::vector<store::RemoteNode> rows;
  rows.reserve(items.size());
  for (api::SyncNode& item : items) rows.push_back(to_row(std::move(item)));
  // Rows and cursor go in one write_tree call, so the next round reads back the cursor this page
  // left.
  TRY(database.tree().write_tree(rows, cursor));
  return {};
}

// Asking again after such a page would bring the same page back.
template <class Page>
SyncResult<void> check_moves(const Page& page, std::int64_t since) {
  // Only all three together stop the feed. Example: since 40, more set, cursor 40 and no items
  // gives an error; cursor 40 with items still goes on.
  if (page.more && page.cursor == since && page.items.empty()) {
    return tl::unexpected(SyncError(
        api::ApiError::network(fmt::format("лента изменений стоит на месте (курсор {})", since))));
  }
  return {};
}

SyncResult<void> check_stop(const StopAsked& stop_asked) {
  // An empty function is never called, so the feed then never pauses by itself.
  if (stop_asked && stop_asked()) return tl::unexpected(SyncError::paused());
  return {};
}

}  // namespace

SyncResult<void> fetch_personal_feed(store::Database& state_db, const api::ApiClient& client,
                                     const StopAsked& stop_asked) {
  for (;;) {
    TRY(check_stop(stop_asked));
    // The cursor is read from the database each round instead of being carried over, so it is the
    // one the last write_page stored.
    const std::int64_t since = TRY(state_db.settings().read_cursor());
    auto page = TRY(api::sync_changes(client, since));
    TRY(check_moves(page, since));
    TRY(write_page(state_db, std::move(page.items), page.cursor));
    if (!page.more) return {};
  }
}

SyncResult<std::optional<CompanyInfo>> fetch_company_feed(store::Database& company_db,
                                                          const api::ApiClient& client,
                                                          const StopAsked& stop_asked) {
  for (;;) {
    TRY(check_stop(stop_asked));
    const std::int64_t since = TRY(company_db.settings().read_cursor());
    auto reply = TRY(api::company_changes(client, since));
    // An empty reply ends the feed with no company and nothing written.
    if (!reply) return std::optional<CompanyInfo>();
    api::CompanyChanges& page = *reply;

    // A scope that cannot be read stops here: taking it for a change would drop the mirror.
    if (TRY(company_db.settings().get(store::kScopeKey)) != page.scope) {
      // Read before reset_tree, to learn whether pages of the old scope had been stored.
      const std::int64_t old_cursor = TRY(company_db.settings().read_cursor());
      // The tree is emptied before the new scope is stored; if storing the scope fails, the next
      // fetch still sees a different scope and empties the tree again.
      TRY(company_db.tree().reset_tree());
      TRY(company_db.settings().set(store::kScopeKey, page.scope));
      // This page was counted from the old cursor: start the new view from the beginning.
      if (old_cursor != 0) continue;
    }

    // With an old cursor of 0, this page already started from the beginning, so it is checked and
    // written as it is.
    TRY(check_moves(page, since));
    TRY(write_page(company_db, std::move(page.items), page.cursor));
    if (!page.more) {
      // Company name, editability and read-only ids come from the last page only; the read-only
      // list becomes a set.
      return std::optional<CompanyInfo>(CompanyInfo{
          std::move(page.company), page.editable,
          std::unordered_set<std::int64_t>(page.readonly.begin(), page.readonly.end())});
    }
  }
}

}  // namespace ostrel::engine
