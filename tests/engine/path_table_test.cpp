// Path tables: rows in byte order of their paths whatever order they came in, the last of
// equal paths kept, texts that outlive the strings they were copied from.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/path_table.h"

namespace ostrel::engine {
namespace {

TEST(PathTableTest, SealsRowsOfAnyOrderIntoPathOrderKeepingTheLastOfEqualPaths) {
  std::mt19937 random(7);
  std::vector<std::pair<std::string, int>> added;
  for (int i = 0; i < 3000; ++i) {
    // Few enough distinct paths that many come several times; "/" and "-" in them.
    const int n = static_cast<int>(random() % 1000);
    added.emplace_back((n % 3 == 0 ? "a/" : n % 3 == 1 ? "a-" : "b/") + std::to_string(n), i);
  }
  std::map<std::string, int> expected;
  PathTable<int> table;
  for (const auto& [path, order] : added) {
    table.add(path, order);
    expected[path] = order;  // the later wins
  }
  added.clear();  // the table keeps its own copies
  table.seal();

  ASSERT_EQ(table.size(), expected.size());
  auto want = expected.begin();
  for (const auto& [path, order] : table) {
    EXPECT_EQ(path, want->first);
    EXPECT_EQ(order, want->second) << path;
    ++want;
  }
  EXPECT_EQ(*table.find("a/3"), expected.at("a/3"));
  EXPECT_EQ(table.find("a/"), nullptr);
  EXPECT_EQ(table.lower_bound("b")->path.substr(0, 2), "b/");
}

TEST(PathTableTest, RowsTakenOutAndAddedAgainAreSealedLikeNewOnes) {
  PathTable<int> table{{"x", 1}, {"a/b", 2}, {"a", 3}};
  table.remove_if([](const PathTable<int>::Row& row) { return row.path == "a/b"; });
  table.add("a-b", 4);
  table.seal();
  std::vector<std::string> paths;
  for (const auto& [path, value] : table) paths.emplace_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "a-b", "x"}));
  EXPECT_THROW((void)table.at("a/b"), std::out_of_range);
}

}  // namespace
}  // namespace ostrel::engine
