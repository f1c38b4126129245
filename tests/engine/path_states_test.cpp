/*
 * Tests for PathStates, which answers what state an absolute path is in. The answer comes from the
 * synced entry tables of the personal and company trees, the marks laid on paths (syncing,
 * pending, held, error) and whether the root is paused. SetUp gives the fixture a root and both
 * tables; each test then adds or replaces marks, moves or pauses the root, and checks state_of
 * through expect. The last two tests drain take_changes to see which path keys a view must redraw,
 * and when set_synced may skip a rebuild for an unchanged read.
 */
#include "engine/path_states.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace ostrel::engine {
namespace {

// Absolute root of every path built by at(); the tests that move the root check that paths under
// it then answer none.
constexpr const char* kRoot = "/home/u/Ostrel";

// Entries carry only a node id, a kind and, for deleted_file, the missing flag; state_of answers
// none for a missing entry just as for one never recorded.
EntryRecord file() { return EntryRecord{.node_id = 1, .kind = NodeKind::file}; }
EntryRecord folder() { return EntryRecord{.node_id = 2, .kind = NodeKind::folder}; }
EntryRecord deleted_file() {
  return EntryRecord{.node_id = 3, .kind = NodeKind::file, .missing = true};
}

// Builds an absolute path under kRoot, so at("docs") is "/home/u/Ostrel/docs"; an empty relative
// path gives the root itself, with no trailing slash.
std::string at(const std::string& relative) {
  return relative.empty() ? kRoot : std::string(kRoot) + "/" + relative;
}

// "Ёж.txt" as its letters are composed (NFC) and decomposed (NFD): two different byte strings.
const std::string kNfc = "\xD0\x81\xD0\xB6.txt";
const std::string kNfd = "\xD0\x95\xCC\x88\xD0\xB6.txt";

class PathStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root starts unpaused; PausedShowsUnlessErrorWaitingOrIgnored sets the same root again
    // with true to pause it without losing marks.
    states.set_root(kRoot, false);
    // The personal table includes a missing entry, a name with a newline and the NFC name, so the
    // lookup is checked against each; std::nullopt is passed here where TheSameTableAgain passes 7
    // to name the read.
    states.set_synced(Tree::personal,
                      EntryTable{{"docs", folder()},
                                 {"docs/a.txt", file()},
                                 {"docs/deep", folder()},
                                 {"docs/deep/b.txt", file()},
                                 {"docs/gone.txt", deleted_file()},
                                 {"photos", folder()},
                                 {"photos/c.jpg", file()},
                                 {"line\nbreak.txt", file()},
                                 {kNfc, file()}},
                      std::nullopt);
    // Company entries are relative to the company tree; state_of reaches them only under the
    // "Файлы компании" folder of the root, never at the root itself.
    states.set_synced(Tree::company,
                      EntryTable{{"plan.txt", file()}, {"hr", folder()}, {"hr/list.txt", file()}},
                      std::nullopt);
  }

  struct Case {
    std::string path;  // absolute
    PathState expected;
  };
  // Compares state names rather than enum values, so a failing case prints readable names, and
  // streams the path so the failing case is known.
  void expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(state_name(states.state_of(c.path)), state_name(c.expected)) << c.path;
    }
  }

  PathStates states;
};

// No mark is set here, so every case checks only the table lookup, whether the path lies under the
// root, and the ignore rules.
TEST_F(PathStatesTest, NamesAndPlacesAnswerWithoutMarks) {
  expect({
      {at(""), PathState::synced},
      {at("") + "/", PathState::synced},
      {at("docs"), PathState::synced},
      {at("docs/deep/b.txt"), PathState::synced},
      {at("line\nbreak.txt"), PathState::synced},
      {at(kNfc), PathState::synced},
      // The same name in the other normal form is another file, one the sync never recorded.
      {at(kNfd), PathState::none},
      {at("docs/gone.txt"), PathState::none},
      {at("docs/unknown.txt"), PathState::none},
      {at("Файлы компании"), PathState::synced},
      {at("Файлы компании/plan.txt"), PathState::synced},
      {at("Файлы компании/hr/list.txt"), PathState::synced},
      // The company's entries are not the personal tree's.
      {at("plan.txt"), PathState::none},
      // The client's own area and the temporary area, in either tree, and what they hold.
      {at(".ostrel"), PathState::none},
      {at(".ostrel/tmp"), PathState::none},
      {at(".ostrel/tmp/dl-1"), PathState::none},
      {at("Файлы компании/.ostrel/tmp/dl-2"), PathState::none},
      {at("Резервные копии компьютеров/x"), PathState::none},
      // Ignored names at any depth, and everything inside an ignored folder.
      {at("docs/~$report.docx"), PathState::ignored},
      {at(".~lock.a.odt#"), PathState::ignored},
      {at("photos/Thumbs.db"), PathState::ignored},
      {at("docs/build.tmp/inner.txt"), PathState::ignored},
      {at("Файлы компании/hr/.DS_Store"), PathState::ignored},
      // Outside the folder, beside it, or not a path at all.
      {"/home/u/Ostrel2/docs", PathState::none},
      {"/home/u", PathState::none},
      {"/etc/passwd", PathState::none},
      {"docs/a.txt", PathState::none},
      {at("docs//a.txt"), PathState::none},
      {at("docs/../docs/a.txt"), PathState::none},
      {at("bad\xff.txt"), PathState::none},
  });
}

TEST_F(PathStatesTest, FolderShowsMostUrgentStateBelowIt) {
  const std::vector<std::string> moving = {"docs/deep/b.txt", "photos/c.jpg"};
  // Marks are laid per tree, with paths relative to that tree; one syncing file lifts docs/deep,
  // docs and the root to syncing.
  states.replace_marks(Tree::personal, Mark::syncing, moving);
  expect({{at("docs/deep/b.txt"), PathState::syncing},
          {at("docs/deep"), PathState::syncing},
          {at("docs"), PathState::syncing},
          {at("docs/a.txt"), PathState::synced},
          {at(""), PathState::syncing}});

  // After these, c.jpg is both syncing and pending and shows waiting, a held mark also shows
  // waiting, and docs holds an error beside a syncing child and shows error: error outranks
  // waiting, which outranks syncing.
  states.add_mark("photos/c.jpg", Mark::pending);
  // add_mark takes a root-relative path; the company folder prefix routes it into the company
  // tree.
  states.add_mark("Файлы компании/hr/list.txt", Mark::held);
  states.add_mark("docs/a.txt", Mark::error);
  expect({{at("photos/c.jpg"), PathState::waiting},
          {at("photos"), PathState::waiting},
          {at("Файлы компании/hr"), PathState::waiting},
          {at("Файлы компании"), PathState::waiting},
          {at("docs"), PathState::error},
          {at("docs/deep"), PathState::syncing},
          {at(""), PathState::error}});

  // The marks come off as they went on, and the counts above go back to nothing.
  states.remove_mark("docs/a.txt", Mark::error);
  // std::nullopt clears the syncing marks of both trees at once; the pending mark on c.jpg is
  // untouched, which is why photos and the root still show waiting.
  states.replace_marks(std::nullopt, Mark::syncing, {});
  states.replace_marks(Tree::company, Mark::held, {});
  expect({{at("docs"), PathState::synced},
          {at("docs/deep/b.txt"), PathState::synced},
          {at("Файлы компании"), PathState::synced},
          {at("photos"), PathState::waiting},
          {at(""), PathState::waiting}});
  states.remove_mark("photos/c.jpg", Mark::pending);
  expect({{at(""), PathState::synced}, {at("photos"), PathState::synced}});
}

TEST_F(PathStatesTest, ReplacingOneTreesMarksLeavesTheOthers) {
  const std::vector<std::string> both = {"docs/a.txt", "Файлы компании/plan.txt"};
  // With std::nullopt the list spans both trees: the path under the company folder becomes a
  // company mark, the other a personal one, and replacing the company's list with nothing clears
  // only the first.
  states.replace_marks(std::nullopt, Mark::error, both);
  states.replace_marks(Tree::company, Mark::error, {});
  expect(
      {{at("docs/a.txt"), PathState::error}, {at("Файлы компании/plan.txt"), PathState::synced}});
  states.replace_marks(Tree::personal, Mark::error, {});
  expect({{at("docs/a.txt"), PathState::synced}, {at(""), PathState::synced}});
}

TEST_F(PathStatesTest, PausedShowsUnlessErrorWaitingOrIgnored) {
  states.add_mark("docs/a.txt", Mark::error);
  states.add_mark("photos/c.jpg", Mark::pending);
  states.add_mark("docs/deep/b.txt", Mark::syncing);
  // The same root again with paused true keeps every mark; what would show synced or syncing shows
  // paused, while error, waiting, ignored and none keep their state.
  states.set_root(kRoot, true);
  expect({{at("docs/a.txt"), PathState::error},
          {at("photos/c.jpg"), PathState::waiting},
          {at("photos"), PathState::waiting},
          {at("docs/deep/b.txt"), PathState::paused},
          {at("docs/deep"), PathState::paused},
          {at(kNfc), PathState::paused},
          {at("docs/~$x.docx"), PathState::ignored},
          {at(".ostrel/tmp"), PathState::none},
          {"/elsewhere", PathState::none}});
  states.set_root(kRoot, false);
  expect({{at("docs/deep/b.txt"), PathState::syncing}, {at(kNfc), PathState::synced}});
}

TEST_F(PathStatesTest, AnotherFolderForgetsEverything) {
  states.add_mark("docs/a.txt", Mark::error);
  // A different root drops the marks and the synced tables: the new root's docs/a.txt answers
  // none, and the old root now lies outside.
  states.set_root("/mnt/Other", false);
  EXPECT_EQ(states.state_of("/mnt/Other/docs/a.txt"), PathState::none);
  EXPECT_EQ(states.state_of(at("docs/a.txt")), PathState::none);
  // With no root every path answers none and root() is empty.
  states.set_root(std::nullopt, false);
  EXPECT_EQ(states.state_of("/mnt/Other"), PathState::none);
  EXPECT_FALSE(states.root());
}

TEST_F(PathStatesTest, ChangesNameThePathsAndTheFoldersAbove) {
  int heard = 0;
  // Each of the two mark calls below calls the listener once, so heard ends at 2, while the keys
  // gather until take_changes.
  states.set_listener([&] { ++heard; });
  states.add_mark("docs/deep/b.txt", Mark::syncing);
  // true marks the transfer as settled, which makes the next set_synced rebuild even for the same
  // read.
  states.remove_mark("docs/deep/b.txt", Mark::syncing, true);
  ViewChanges changes = states.take_changes();
  EXPECT_FALSE(changes.whole);
  // A mark change names the path and each folder above it up to the root, whose key is that of the
  // empty path; the keys come back sorted, so the expected list is sorted too.
  std::vector<std::uint64_t> expected = {PathStates::path_key("docs/deep/b.txt"),
                                         PathStates::path_key("docs/deep"),
                                         PathStates::path_key("docs"), PathStates::path_key("")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(changes.keys, expected);
  EXPECT_EQ(heard, 2);

  // A rebuild names what came and what went, not what stayed.
  states.set_synced(Tree::personal, EntryTable{{"docs", folder()}, {"new.txt", file()}},
                    std::nullopt);
  changes = states.take_changes();
  EXPECT_TRUE(std::binary_search(changes.keys.begin(), changes.keys.end(),
                                 PathStates::path_key("new.txt")));
  EXPECT_TRUE(std::binary_search(changes.keys.begin(), changes.keys.end(),
                                 PathStates::path_key("photos/c.jpg")));
  EXPECT_FALSE(
      std::binary_search(changes.keys.begin(), changes.keys.end(), PathStates::path_key("docs")));

  // Pausing changes every path, so the changes report whole instead of keys; taking them clears
  // them, so a second take is empty.
  states.set_root(kRoot, true);
  changes = states.take_changes();
  EXPECT_TRUE(changes.whole);
  EXPECT_TRUE(states.take_changes().empty());
}

// A quiet pass hands the view the table it showed already; only a table that changed, a
// transfer settled since, or another folder rebuild what is synced.
TEST_F(PathStatesTest, TheSameTableAgainRebuildsOnlyWhatItMust) {
  const EntryTable first{{"old.txt", file()}};
  const EntryTable second{{"new.txt", file()}};
  // Read 7 is built; the same number with another table is skipped, which is why old.txt stays
  // synced and new.txt is none.
  states.set_synced(Tree::personal, first, 7);
  states.set_synced(Tree::personal, second, 7);  // the same read: nothing to do
  expect({{at("old.txt"), PathState::synced}, {at("new.txt"), PathState::none}});

  states.add_mark("moved.txt", Mark::syncing);
  states.remove_mark("moved.txt", Mark::syncing, true);
  // The settled transfer above forces this rebuild; moved.txt was never in a table, so it answers
  // none.
  states.set_synced(Tree::personal, second, 7);  // a transfer settled since: built again
  expect({{at("new.txt"), PathState::synced}, {at("moved.txt"), PathState::none}});

  states.set_root("/elsewhere", false);
  states.set_root(kRoot, false);
  // Leaving kRoot and coming back empties the tables, so read 7 is built again.
  states.set_synced(Tree::personal, second, 7);  // the folder came back empty: built again
  expect({{at("new.txt"), PathState::synced}});
}

}  // namespace
}  // namespace ostrel::engine
