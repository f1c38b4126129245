// The remote path map: paths from parent chains, broken chains, exclusions, unsafe
// names and the depth limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/remote_map.h"
#include "support/temp_dir.h"

namespace ostrel::engine {
namespace {

using store::RemoteNode;

// A folder row: both optional fields empty, then zero and not deleted.
RemoteNode folder(std::int64_t id, std::optional<std::int64_t> parent, std::string name) {
  return RemoteNode{id, parent, NodeKind::folder, std::move(name), std::nullopt, std::nullopt,
                    0,  false};
}

// A file row whose fifth field is id * 10, so file 3 carries 30 as the RemoteRecord check below
// expects; every file has "ab" and 3.
RemoteNode file(std::int64_t id, std::optional<std::int64_t> parent, std::string name) {
  return RemoteNode{id, parent, NodeKind::file, std::move(name), id * 10, "ab", 3, false};
}

// Collects the keys in the map's own iteration order, so each expected list is in byte order of
// the paths.
std::vector<std::string> paths(const RemotePathMap& map) {
  std::vector<std::string> out;
  for (const auto& [path, item] : map) out.emplace_back(path);
  return out;
}

// Applies the personal exclusions, which drop the top-level areas checked below.
RemotePathMap personal_map(const std::vector<RemoteNode>& nodes) {
  return build_remote_path_map(nodes, kPersonalRootExclusions).paths;
}

TEST(EngineRemoteMapTest, BuildsPathsFromParentChainsAndKeepsTheItems) {
  auto map = personal_map({folder(1, std::nullopt, "Документы"), folder(2, 1, "Отчёты"),
                           file(3, 2, "итоги.txt"), file(4, std::nullopt, "readme.md")});
  // "readme.md" comes first because its ASCII bytes sort below the UTF-8 lead bytes of the
  // Cyrillic names.
  EXPECT_EQ(paths(map), (std::vector<std::string>{"readme.md", "Документы", "Документы/Отчёты",
                                                  "Документы/Отчёты/итоги.txt"}));
  EXPECT_EQ(map.at("Документы/Отчёты/итоги.txt"),
            (RemoteRecord{3, 2, NodeKind::file, 30, "ab", 3}));
  EXPECT_EQ(map.at("Документы").kind, NodeKind::folder);
}

TEST(EngineRemoteMapTest, NodeUnderAMissingFolderIsLeftOutWithItsSubtree) {
  // Folder 2 was deleted (not among the live rows); 3 and 4 hang below it.
  auto map = personal_map({folder(1, std::nullopt, "a"), folder(3, 2, "b"), file(4, 3, "c.txt"),
                           file(5, 1, "kept.txt")});
  // Node 3 names parent 2, which is not among the rows, so it and its child 4 get no path; the
  // other child of folder 1 is unaffected.
  EXPECT_EQ(paths(map), (std::vector<std::string>{"a", "a/kept.txt"}));
}

TEST(EngineRemoteMapTest, NamesTheComputerWouldNotListOrHoldStayOutAndLongOnesAreCounted) {
  // A 256-byte name is too long and counted; the 255-byte one stays.
  const std::string too_long(256, 'x');
  const std::string longest(255, 'y');
  const RemoteTree tree = build_remote_path_map(
      {folder(1, std::nullopt, "docs"), file(2, 1, "~$budget.xlsx"), file(3, 1, "report.tmp"),
       file(4, 1, "Thumbs.db"), folder(5, 1, "cache.tmp"), file(6, 5, "inside.txt"),
       file(7, 1, too_long), folder(8, std::nullopt, too_long), file(9, 8, "a.txt"),
       file(10, 1, longest), file(11, 1, "thumbs.db"),
       // Below an ignored folder a long name is not counted: it would never sync anyway.
       file(12, 5, too_long)},
      kPersonalRootExclusions);
  // Dropped: the "~$", ".tmp" and "Thumbs.db" names, the cache.tmp folder with all below it, and
  // each 256-byte name with its subtree; lowercase "thumbs.db" stays, so that match is
  // case-sensitive.
  EXPECT_EQ(paths(tree.paths),
            (std::vector<std::string>{"docs", "docs/thumbs.db", "docs/" + longest}));
  // Two: file 7 and folder 8; file 12 below cache.tmp is not counted.
  EXPECT_EQ(tree.too_long_names, 2u);
}

TEST(EngineRemoteMapTest, PersonalExclusionsRemoveOnlyTheTopLevelAreas) {
  auto nodes = std::vector{folder(1, std::nullopt, "Файлы компании"),
                           file(2, 1, "x.txt"),
                           folder(3, std::nullopt, "Резервные копии компьютеров"),
                           folder(4, 3, "pc"),
                           folder(5, std::nullopt, "Файлы компании 2"),
                           folder(6, std::nullopt, "a"),
                           folder(7, 6, "Файлы компании")};
  // Only exact top-level names are excluded: a longer name at the root and the same name one level
  // down both stay.
  EXPECT_EQ(paths(personal_map(nodes)),
            (std::vector<std::string>{"a", "a/Файлы компании", "Файлы компании 2"}));
  // Without exclusions (the company tree) every path stays.
  EXPECT_EQ(build_remote_path_map(nodes, {}).paths.size(), nodes.size());
}

TEST(EngineRemoteMapTest, UnsafeNamesNeverBecomePathsAndTakeTheirSubtreeWithThem) {
  for (const std::string& bad :
       {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
        std::string("../etc"), std::string("/"), std::string("a\0b", 3)}) {
    SCOPED_TRACE("name '" + bad + "'");
    auto map = personal_map({folder(1, std::nullopt, bad), file(2, 1, "passwd"),
                             folder(3, std::nullopt, "ok"), folder(4, 3, bad), file(5, 4, "x")});
    // Each bad name is tried at the root and below "ok"; both subtrees go, leaving only "ok".
    EXPECT_EQ(paths(map), std::vector<std::string>{"ok"});
  }
  // Odd but harmless names stay.
  auto map = personal_map({file(1, std::nullopt, "..."), file(2, std::nullopt, ".hidden"),
                           file(3, std::nullopt, "a\\b"), file(4, std::nullopt, " ")});
  EXPECT_EQ(map.size(), 4u);
}

TEST(EngineRemoteMapTest, PathsOfMoreThan256NamesAndParentCyclesAreLeftOut) {
  std::vector<RemoteNode> chain{folder(1, std::nullopt, "d")};
  // Builds 257 nested folders named "d", each the parent of the next.
  for (std::int64_t id = 2; id <= 257; ++id) chain.push_back(folder(id, id - 1, "d"));
  auto map = personal_map(chain);
  // Paths of up to 256 names are kept: folders 1 to 256 stay and folder 257, the 257th name, is
  // dropped.
  EXPECT_EQ(map.size(), 256u);
  std::string deepest = "d";
  for (int i = 1; i < 256; ++i) deepest += "/d";
  EXPECT_EQ(map.at(deepest).id, 256);

  // Folders 1 and 2 name each other as parent, so no chain reaches the top and neither they nor
  // file 3 get a path.
  auto cycle = personal_map({folder(1, 2, "a"), folder(2, 1, "b"), file(3, 1, "c")});
  EXPECT_TRUE(cycle.empty());
}

TEST(EngineRemoteMapTest, OfTwoNodesOnOnePathTheLaterWins) {
  // Both have no parent and the same name; the later row replaces the earlier.
  auto map = personal_map({file(1, std::nullopt, "same.txt"), file(2, std::nullopt, "same.txt")});
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("same.txt").id, 2);
}

TEST(EngineRemoteMapTest, AChildGetsAPlaceOnlyBelowAFolderAndTheOneLeftOutIsNamed) {
  struct Case {
    const char* name;
    std::vector<RemoteNode> nodes;
    std::vector<std::string> paths;
    std::vector<std::string> without_place;
  };
  // without_place names only the direct children that lost their place, not their subtrees:
  // "f.txt/in/deep.txt" is absent. In the second case the later file 5 replaces folder 1 at "dup",
  // so folder 1's children lose their place; "dup!" sorts after "dup".
  const Case cases[] = {
      {"a node whose parent is a file, with its own subtree",
       {file(1, std::nullopt, "f.txt"), folder(2, 1, "in"), file(3, 2, "deep.txt"),
        file(4, 1, "x.txt"), file(5, std::nullopt, "z.txt")},
       {"f.txt", "z.txt"},
       {"f.txt/in", "f.txt/x.txt"}},
      {"a file that takes the path of a folder",
       {folder(1, std::nullopt, "dup"), file(2, 1, "c.txt"), folder(3, 1, "sub"),
        file(4, 3, "d.txt"), file(5, std::nullopt, "dup"), file(6, std::nullopt, "dup!")},
       {"dup", "dup!"},
       {"dup/c.txt", "dup/sub"}},
      {"a folder that takes the path of a file keeps its children",
       {file(1, std::nullopt, "dup"), folder(2, std::nullopt, "dup"), file(3, 2, "c.txt")},
       {"dup", "dup/c.txt"},
       {}},
      {"below a node of another kind",
       {RemoteNode{1, std::nullopt, NodeKind::other, "link", std::nullopt, std::nullopt, 0, false},
        file(2, 1, "c.txt")},
       {"link"},
       {"link/c.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RemoteTree tree = build_remote_path_map(c.nodes, kPersonalRootExclusions);
    EXPECT_EQ(paths(tree.paths), c.paths);
    EXPECT_EQ(tree.without_place, c.without_place);
  }
}

TEST(EngineRemoteMapTest, ReadsTheLiveRowsOfTheDatabase) {
  testing::TempDir dir;
  auto db = store::StateDatabase::open((dir / "state.db").string()).value();
  std::vector<RemoteNode> rows{folder(1, std::nullopt, "a"), folder(2, 1, "gone"),
                               file(3, 2, "x.txt"), file(4, 1, "y.txt")};
  // The deleted folder takes x.txt with it even though x.txt's own row is live.
  rows[1].deleted = true;  // the folder was deleted on the server; its rows stay
  ASSERT_TRUE(db->tree().write_tree(rows, 5));
  // This overload reads the rows from the database and returns a result whose error carries a
  // text.
  auto map = build_remote_path_map(*db, kPersonalRootExclusions);
  ASSERT_TRUE(map) << map.error().text;
  EXPECT_EQ(paths(map->paths), (std::vector<std::string>{"a", "a/y.txt"}));
}

}  // namespace
}  // namespace ostrel::engine
