/*
 * Checks decode<T>, which turns a reply body into a record through from_json overloads built on
 * read_key and read_optional_key, and nullable, which writes an empty optional as JSON null.
 * Unknown keys are skipped, and an optional key that is absent or null reads as nullopt. Every
 * malformed, truncated or mistyped body comes back as a Network error that carries a non-empty
 * reason.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "api/json_record.h"

namespace ostrel::api {
namespace {

// Shaped like the service's records: required integers of both signs, a text, an optional id.
struct SampleItem {
  std::int64_t id = 0;
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::int64_t> parent_id;
};

// The nlohmann conversion finds this overload by argument-dependent lookup, since SampleItem sits
// in the same namespace. Each read_key fails the whole decode when its key is absent or has the
// wrong type.
void from_json(const nlohmann::json& j, SampleItem& item) {
  read_key(j, "id", item.id);
  read_key(j, "name", item.name);
  read_key(j, "size", item.size);
  read_optional_key(j, "parent_id", item.parent_id);
}

struct SampleListing {
  std::vector<SampleItem> items;
};

void from_json(const nlohmann::json& j, SampleListing& listing) {
  // The vector reads each element through the SampleItem overload, so a single bad element fails
  // the whole listing.
  read_key(j, "items", listing.items);
}

TEST(DecodeTest, ReadsRecordsIgnoringUnknownKeys) {
  // The id is negative and the size is UINT64_MAX, so both ends of the integer ranges must
  // survive. The nested "extra" value is ignored.
  auto item = decode<SampleItem>(
      R"({"id": -5, "name": "отчёт.docx", "size": 18446744073709551615, "parent_id": 9,
          "extra": {"nested": [1, 2]}})");
  ASSERT_TRUE(item) << item.error().display_text();
  EXPECT_EQ(item->id, -5);
  EXPECT_EQ(item->name, "отчёт.docx");
  EXPECT_EQ(item->size, UINT64_MAX);
  EXPECT_EQ(item->parent_id, 9);

  // An absent key and an explicit null both decode to nullopt.
  for (const char* body : {R"({"id": 1, "name": "a", "size": 0})",
                           R"({"id": 1, "name": "a", "size": 0, "parent_id": null})"}) {
    auto without_parent = decode<SampleItem>(body);
    ASSERT_TRUE(without_parent) << body;
    EXPECT_EQ(without_parent->parent_id, std::nullopt) << body;
  }

  auto listing = decode<SampleListing>(R"({"items": [{"id": 1, "name": "a", "size": 2},
                                                     {"id": 3, "name": "b", "size": 4}]})");
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->items.size(), 2u);
  EXPECT_EQ(listing->items[1].name, "b");
}

TEST(DecodeTest, UndecodableBodiesAreNetworkErrors) {
  const char* bodies[] = {
      R"({"name": "a", "size": 1})",                             // required key missing
      R"({"id": "7", "name": "a", "size": 1})",                  // text where a number belongs
      R"({"id": 7, "name": 5, "size": 1})",                      // number where a text belongs
      R"({"id": 1.5, "name": "a", "size": 1})",                  // fraction for an integer
      R"({"id": 7, "name": "a", "size": -1})",                   // negative for an unsigned size
      R"({"id": 9223372036854775808, "name": "a", "size": 1})",  // beyond a signed 64-bit id
      R"({"id": 7, "name": "a", "size": 1, "parent_id": "x"})",  // optional key of wrong type
      R"({"items": [{"id": 1, "name": "a"}]})",                  // missing key inside a list
      R"({"id": 7, "name": "a", "size": 1)",                     // cut-off JSON
      R"([{"id": 7, "name": "a", "size": 1}])",                  // a list instead of an object
      "",
      "<html>ok</html>",
  };
  for (const char* body : bodies) {
    // A listing body is decoded as a listing and its success mapped to an empty item, so both
    // shapes share one expected type for the checks below; every body here fails, so the map never
    // runs.
    auto item = std::string(body).starts_with(R"({"items")")
                    ? decode<SampleListing>(body).map([](auto&&) { return SampleItem{}; })
                    : decode<SampleItem>(body);
    ASSERT_FALSE(item) << body;
    EXPECT_EQ(item.error().kind(), ApiError::Kind::Network) << body;
    // Each failure keeps some reason text, and display_text shows it behind the same prefix a lost
    // connection uses.
    EXPECT_FALSE(item.error().payload().empty()) << body;
    EXPECT_TRUE(item.error().display_text().starts_with("Нет связи с сервером: ")) << body;
  }
}

TEST(DecodeTest, NullableWritesNullForAnAbsentValue) {
  // The default nlohmann object keeps its keys sorted, so the dump lists base_version_id before
  // parent_id whatever order they are written in here.
  const nlohmann::json body = {{"parent_id", nullable(std::optional<std::int64_t>{})},
                               {"base_version_id", nullable(std::optional<std::int64_t>{42})}};
  EXPECT_EQ(body.dump(), R"({"base_version_id":42,"parent_id":null})");
}

}  // namespace
}  // namespace ostrel::api
