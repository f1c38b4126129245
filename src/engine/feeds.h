// Bringing a tree's mirror up to date from its changes feed.
//
// Each page is written (nodes and cursor, one transaction) before the next is asked
// for, so a failure in the middle keeps the pages before it and the next fetch goes
// on from their cursor. No lock is held during a request. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "api/api_client.h"
#include "engine/sync_error.h"
#include "store/database.h"

namespace ostrel::engine {

// What the company feed tells the cycle.
struct CompanyInfo {
  std::string name;
  bool editable = false;
  std::unordered_set<std::int64_t> readonly_ids;  // top-level folders the user may not write into

  bool operator==(const CompanyInfo&) const = default;
};

// Asked before every page; true ends the feed with Paused. Empty: never.
using StopAsked = std::function<bool()>;

// The personal feed into `state_db`, page after page until the service says no more.
// Fails with the first ApiError, or with a database failure (Message). A page that says
// "more" while it neither moves the cursor nor brings a node would be the same page for
// ever: it ends the feed as an undecodable reply does (Network).
SyncResult<void> fetch_personal_feed(store::Database& state_db, const api::ApiClient& client,
                                     const StopAsked& stop_asked = {});

// The company feed into `company_db`. Absent when the account has no company (the
// service answers 404; the database is left untouched). A scope different from the
// stored one empties the mirror; when pages had been fetched before, the whole tree is
// fetched again from cursor 0. Stops and fails as the personal feed does.
SyncResult<std::optional<CompanyInfo>> fetch_company_feed(store::Database& company_db,
                                                          const api::ApiClient& client,
                                                          const StopAsked& stop_asked = {});

}  // namespace ostrel::engine
