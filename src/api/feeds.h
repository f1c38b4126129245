// The two changes feeds of the disk service: the personal tree and the company tree.
//
// Each call fetches one page. Blocking; safe to call from any thread with a clone of
// the signed-in ApiClient.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "api/api_client.h"
#include "api/api_error.h"
#include "base/node_kind.h"

namespace ostrel::api {

// One node that changed since the cursor, in its latest state.
struct SyncNode {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;  // absent: directly in the tree's root
  NodeKind kind = NodeKind::other;        // a kind the client does not know is `other`
  std::string name;
  std::optional<std::int64_t> version_id;
  std::optional<std::string> sha256;
  std::int64_t size = 0;
  bool deleted = false;
};

// A page of the personal feed.
struct SyncChanges {
  std::vector<SyncNode> items;
  std::int64_t cursor = 0;
  bool more = false;
};

// A page of the company feed.
struct CompanyChanges {
  std::vector<SyncNode> items;
  std::int64_t cursor = 0;
  bool more = false;
  std::string company;  // the company's name
  std::string scope;    // which part of the company's files this user sees
  bool editable = false;
  std::vector<std::int64_t> readonly;  // top-level folders the user may not write into
};

void from_json(const nlohmann::json& j, SyncNode& node);
void from_json(const nlohmann::json& j, SyncChanges& page);
void from_json(const nlohmann::json& j, CompanyChanges& page);

// GET "/sync/changes?since={}". An undecodable reply fails with Network.
tl::expected<SyncChanges, ApiError> sync_changes(const ApiClient& client, std::int64_t since);

// GET "/sync/company/changes?since={}". Absent when the service answers 404: the
// account has no company.
tl::expected<std::optional<CompanyChanges>, ApiError> company_changes(const ApiClient& client,
                                                                      std::int64_t since);

}  // namespace ostrel::api
