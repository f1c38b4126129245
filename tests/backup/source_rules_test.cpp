/*
 * Tests the pure rules for backup sources. clean_name turns any given text into one folder name,
 * and unique_name numbers a name against those already taken, comparing without case. is_schedule
 * and default_every_hours bound the copy interval, is_due decides from state, last run and request
 * whether a source should run now, and is_inside compares paths by whole components.
 */
#include "backup/source_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::backup {
namespace {

TEST(CleanName, Cases) {
  struct Case {
    std::string given;
    std::string cleaned;
  };
  // Spaces are trimmed before dots, and '/', '\\', tab and control bytes each become '-'. So "
  // ..Архив/2024..  " loses its spaces, then its dots, then '/' turns into '-'. A result left
  // empty becomes "Папка", and 250 ASCII characters are cut to 200.
  const std::vector<Case> cases = {
      {"  ..Архив/2024..  ", "Архив-2024"},
      {"a\\b\tc\x01", "a-b-c-"},
      {"...", "Папка"},
      {"", "Папка"},
      {"   ", "Папка"},
      {". .", " "},  // dots go, the space between them stays: trimming came first
      {std::string(250, 'x'), std::string(200, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_name(c.given), c.cleaned) << c.given;
  // Two hundred characters at most, and no more bytes than one name on the disk takes, cut
  // between characters.
  std::string cyrillic;
  // "ж" takes two bytes, so 201 of them are 402 bytes; the cut keeps 254 bytes (127 characters),
  // because 255 would split a character.
  for (int i = 0; i < 201; ++i) cyrillic += "ж";
  EXPECT_EQ(clean_name(cyrillic), cyrillic.substr(0, 254));
  std::string mixed = "a";
  for (int i = 0; i < 130; ++i) mixed += "я";
  // One ASCII byte plus 130 two-byte characters is 261 bytes; 255 bytes is "a" and 127 whole
  // characters, so here the byte limit lands on a character edge.
  EXPECT_EQ(clean_name(mixed), mixed.substr(0, 255));
}

TEST(UniqueName, NumberedNamesStillFitOneNameOnTheDisk) {
  std::string name;
  for (int i = 0; i < 127; ++i) name += "я";
  const std::vector<std::string> taken = {name};
  const std::string numbered = unique_name(name, taken);
  EXPECT_LE(numbered.size(), 255u);
  // 127 two-byte characters are 254 bytes, and adding " (2)" (4 bytes) would make 258. The base is
  // cut to 250 bytes rather than 251, which would split a character, giving 254 bytes in all.
  EXPECT_EQ(numbered, name.substr(0, 250) + " (2)");
}

TEST(UniqueName, ComparesWithoutCase) {
  EXPECT_EQ(unique_name("Отчёты", {}), "Отчёты");
  const std::vector<std::string> one = {"Отчёты"};
  EXPECT_EQ(unique_name("Отчёты", one), "Отчёты (2)");
  EXPECT_EQ(unique_name("отчёты", one), "отчёты (2)");
  const std::vector<std::string> two = {"Отчёты", "ОТЧЁТЫ (2)"};
  EXPECT_EQ(unique_name("Отчёты", two), "Отчёты (3)");
  // Numbering restarts the comparison over every name.
  const std::vector<std::string> gaps = {"a (3)", "A", "a (2)"};
  EXPECT_EQ(unique_name("a", gaps), "a (4)");
}

TEST(Schedule, OnlyThreeValues) {
  // Only 1, 4 and 24 hours are accepted; every neighbouring value is refused.
  for (std::int64_t hours : {1, 4, 24}) EXPECT_TRUE(is_schedule(hours));
  for (std::int64_t hours : {0, 2, 3, 12, 48, -1}) EXPECT_FALSE(is_schedule(hours));
  EXPECT_EQ(default_every_hours(store::SourceKind::one_c), 24);
  EXPECT_EQ(default_every_hours(store::SourceKind::folder), 1);
}

TEST(DueRule, Cases) {
  constexpr std::int64_t kNow = 1'800'000'000;
  struct Case {
    const char* state;
    std::optional<std::int64_t> ago;  // seconds since last_run; absent: never ran
    std::int64_t every_hours;
    bool requested;
    bool due;
  };
  // ok and waiting become due once the last run is every_hours × 3600 seconds old (3599 not, 3600
  // yes), or at once if never run or requested. warning is not due by time alone, even after
  // 1'000'000 s, only on request or when never run. error, offline, running and busy are due after
  // 900 s whatever every_hours is, so busy at 899 s is not due even on a 1-hour schedule.
  const std::vector<Case> cases = {
      {"waiting", std::nullopt, 1, false, true},
      {"ok", 3599, 1, false, false},
      {"ok", 3600, 1, false, true},
      {"ok", 4 * 3600 - 1, 4, false, false},
      {"waiting", 24 * 3600, 24, false, true},
      {"ok", 10, 24, true, true},
      {"warning", 1'000'000, 1, false, false},
      {"warning", 10, 1, true, true},
      {"warning", std::nullopt, 1, false, true},
      {"error", 899, 24, false, false},
      {"error", 900, 24, false, true},
      {"offline", 900, 24, false, true},
      {"running", 900, 24, false, true},
      {"busy", 899, 1, false, false},
      {"busy", 900, 1, false, true},
  };
  for (const Case& c : cases) {
    store::BackupSource source{.every_hours = c.every_hours,
                               .state = store::source_state_from(c.state).value()};
    if (c.ago) source.last_run = kNow - *c.ago;
    EXPECT_EQ(is_due(source, c.requested, kNow), c.due)
        << c.state << " " << c.ago.value_or(-1) << " " << c.every_hours << " " << c.requested;
  }
}

TEST(IsInside, WholeComponents) {
  EXPECT_TRUE(is_inside("/home/u/a", "/home/u/a"));
  EXPECT_TRUE(is_inside("/home/u/a/b", "/home/u/a"));
  EXPECT_FALSE(is_inside("/home/u/ab", "/home/u/a"));
  EXPECT_FALSE(is_inside("/home/u", "/home/u/a"));
  // The root contains every path, while "/home/u/ab" is outside "/home/u/a" because only whole
  // components match.
  EXPECT_TRUE(is_inside("/home", "/"));
}

}  // namespace
}  // namespace ostrel::backup
