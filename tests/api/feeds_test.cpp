// Decoding the changes feeds' records.
#include <gtest/gtest.h>

#include "api/feeds.h"
#include "api/json_record.h"

namespace ostrel::api {
namespace {

// CompanyChanges pages carry items plus cursor, more, company, scope and editable. In items,
// parent_id, version_id and sha256 may be absent or null and then read as nullopt, and seq may be
// absent. The readonly list may also be missing, which leaves it empty.
TEST(ApiFeedsTest, DecodesPagesWithOptionalKeysAbsentOrNull) {
  auto page = decode<CompanyChanges>(R"({
      "items": [
        {"id": 1, "kind": "folder", "name": "Общие", "size": 0, "deleted": false},
        {"id": 2, "parent_id": 1, "kind": "file", "name": "a.txt", "version_id": 7,
         "sha256": "ab", "size": 3, "deleted": true, "seq": 12},
        {"id": 3, "parent_id": null, "kind": "file", "name": "b", "version_id": null,
         "sha256": null, "size": 0, "deleted": false}],
      "cursor": -4, "more": true, "company": "ООО", "scope": "", "editable": true})");
  ASSERT_TRUE(page) << page.error().display_text();
  ASSERT_EQ(page->items.size(), 3u);
  EXPECT_EQ(page->items[0].parent_id, std::nullopt);
  EXPECT_EQ(page->items[0].version_id, std::nullopt);
  EXPECT_EQ(page->items[1].parent_id, 1);
  EXPECT_EQ(page->items[1].version_id, 7);
  EXPECT_EQ(page->items[1].sha256, "ab");
  EXPECT_TRUE(page->items[1].deleted);
  EXPECT_EQ(page->items[2].sha256, std::nullopt);
  // The cursor is a signed integer, so a negative value comes through unchanged.
  EXPECT_EQ(page->cursor, -4);
  EXPECT_TRUE(page->more);
  EXPECT_TRUE(page->readonly.empty());

  // A readonly list that is present is read as integer ids, kept in their order.
  auto with_readonly = decode<CompanyChanges>(
      R"({"items": [], "cursor": 1, "more": false, "company": "ООО", "scope": "x",
          "editable": false, "readonly": [5, 9]})");
  ASSERT_TRUE(with_readonly);
  EXPECT_EQ(with_readonly->readonly, (std::vector<std::int64_t>{5, 9}));
}

// A kind the client does not know reads as `other`, which the sync leaves alone.
TEST(ApiFeedsTest, DecodesNodeKinds) {
  auto page = decode<SyncChanges>(R"({"items": [
      {"id": 1, "kind": "folder", "name": "a", "size": 0, "deleted": false},
      {"id": 2, "kind": "file", "name": "b", "size": 0, "deleted": false},
      {"id": 3, "kind": "link", "name": "c", "size": 0, "deleted": false},
      {"id": 4, "kind": "", "name": "d", "size": 0, "deleted": false},
      {"id": 5, "kind": "File", "name": "e", "size": 0, "deleted": false}],
      "cursor": 1, "more": false})");
  // Unknown kinds do not fail the page; only the kind field of those items changes.
  ASSERT_TRUE(page) << page.error().display_text();
  std::vector<NodeKind> kinds;
  for (const SyncNode& node : page->items) kinds.push_back(node.kind);
  // Matching is exact and case-sensitive: "File" and the empty kind read as other, just as "link"
  // does.
  EXPECT_EQ(kinds, (std::vector<NodeKind>{NodeKind::folder, NodeKind::file, NodeKind::other,
                                          NodeKind::other, NodeKind::other}));
}

// SyncChanges needs items as an array, an integer cursor and a boolean more. Each item needs a
// string kind, a string name and deleted. Any one of these missing or mistyped fails the whole
// page, and the failure is a Network error, the same as a broken connection.
TEST(ApiFeedsTest, RefusesPagesWithMissingOrMistypedKeys) {
  const char* bodies[] = {
      R"({"items": [], "cursor": 1})",
      R"({"items": [{"id": 1, "kind": 1, "name": "a", "size": 0, "deleted": false}], "cursor": 1,
          "more": false})",
      R"({"items": [{"id": 1, "name": "a", "size": 0, "deleted": false}], "cursor": 1,
          "more": false})",
      R"({"items": [{"id": 1, "kind": "file", "name": "a", "size": 0}], "cursor": 1, "more": false})",
      R"({"items": [{"id": 1, "kind": "file", "name": 5, "size": 0, "deleted": false}],
          "cursor": 1, "more": false})",
      R"({"items": [], "cursor": 1.5, "more": false})",
      R"({"items": [], "cursor": 1, "more": "no"})",
      R"({"items": {}, "cursor": 1, "more": false})",
  };
  for (const char* body : bodies) {
    auto page = decode<SyncChanges>(body);
    ASSERT_FALSE(page) << body;
    EXPECT_EQ(page.error().kind(), ApiError::Kind::Network) << body;
  }
  // CompanyChanges adds rules of its own: scope must be present, and readonly, when given, must be
  // an array of integers, so a fraction inside it or a bare number fails.
  const char* company_bodies[] = {
      R"({"items": [], "cursor": 1, "more": false, "company": "c", "editable": true})",
      R"({"items": [], "cursor": 1, "more": false, "company": "c", "scope": "s",
          "editable": true, "readonly": [1.5]})",
      R"({"items": [], "cursor": 1, "more": false, "company": "c", "scope": "s",
          "editable": true, "readonly": 3})",
  };
  for (const char* body : company_bodies) {
    auto page = decode<CompanyChanges>(body);
    ASSERT_FALSE(page) << body;
    EXPECT_EQ(page.error().kind(), ApiError::Kind::Network) << body;
  }
}

}  // namespace
}  // namespace ostrel::api
