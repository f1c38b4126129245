/*
 * Tests plan_run, which compares a source's recorded files (a BackupFileMap) with a fresh Scan and
 * returns a RunPlan: the Guard verdict, how many files count as changed, the paths to copy and the
 * paths to mark gone. It also tests the outcome helpers guard_outcome, clashes_skipped,
 * Skipped::note and finished_outcome, which turn a run's result into a last-run time, a state and
 * a message. Table rows are built from small helpers and each expectation is a whole RunPlan or
 * Outcome compared at once.
 */
#include "backup/run_plan.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace ostrel::backup {
namespace {

using Files = store::BackupFileMap;

// A recorded file with size 1 and mtime 10, the same values seen() reports by default, so only the
// arguments a case passes make a difference.
store::BackupFile known_file(bool gone = false) {
  return {.size = 1, .mtime = 10, .sha256 = "s", .gone = gone};
}

// A scanned file that by default matches known_file(), so seen() against known_file() means
// "unchanged"; seen(2) or seen(1, 11) differ in size or time.
ScannedFile seen(std::int64_t size = 1, std::int64_t mtime = 10) { return {size, mtime, "local"}; }

// `live` recorded files "f000"... of which the walk finds the first `changed` with a new size,
// and all the others but the last one as they were.
std::pair<Files, Scan> many(int live, int changed) {
  Files known;
  Scan found;
  for (int i = 0; i < live; ++i) {
    // Zero padding makes byte order match numeric order, so the sorted copy list is exactly
    // first_paths(changed). For example, many(150, 50) gives f000..f049 resized, f050..f148
    // unchanged and f149 missing from the walk.
    const std::string path = fmt::format("f{:03}", i);
    known.emplace(path, known_file());
    if (i == live - 1) continue;  // deleted: never a change
    // Size 2 against the recorded size 1 is what makes a file count as changed.
    found.files.emplace(path, i < changed ? seen(2) : seen());
  }
  return {known, found};
}

// Builds the expected copy list for many(): the first `count` paths in the same zero-padded form.
std::vector<std::string> first_paths(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(fmt::format("f{:03}", i));
  return out;
}

struct Case {
  const char* name;
  Files known;
  Scan found;
  bool allowance;
  RunPlan expected;
};

TEST(RunPlan, Table) {
  // These four pairs sit on either side of the guard's edges: 50 of 150 and 59 of 60 stop it,
  // while 49 of 150 (below the count of 50) and 50 of 151 (below a third, since 50 × 3 = 150 <
  // 151) pass.
  const auto [guarded_known, guarded_found] = many(150, 50);
  const auto [under_known, under_found] = many(150, 49);
  const auto [third_known, third_found] = many(151, 50);
  const auto [most_known, most_found] = many(60, 59);

  // Copy lists come out in byte order, so "a" < "a-b" < "a/z" < "b" because '-' is 0x2D and '/' is
  // 0x2F. An unread folder shields itself and everything below it by whole path components, so
  // "closed-not/z" and "closedz" are still marked gone; an unread entry with an empty path shields
  // the whole source. A stopped guard returns the changed count but empty copy and gone lists, and
  // an allowance only turns Stopped into Allowed.
  const Case cases[] = {
      {"first copy: every file, in byte order",
       {},
       {.files = {{"b", seen()}, {"a/z", seen()}, {"a-b", seen()}, {"a", seen()}}},
       false,
       {Guard::Clear, 0, {"a", "a-b", "a/z", "b"}, {}}},
      {"nothing changed: nothing to do",
       {{"a", known_file()}},
       {.files = {{"a", seen()}}},
       false,
       {}},
      {"another size or time: copied, and counted as changed",
       {{"resized", known_file()}, {"retimed", known_file()}},
       {.files = {{"resized", seen(2)}, {"retimed", seen(1, 11)}}},
       false,
       {Guard::Clear, 2, {"resized", "retimed"}, {}}},
      {"back after being gone: copied, not a change",
       {{"back", known_file(true)}},
       {.files = {{"back", seen()}}},
       false,
       {Guard::Clear, 0, {"back"}, {}}},
      {"deleted: gone once, not again",
       {{"deleted", known_file()}, {"long-gone", known_file(true)}},
       {},
       false,
       {Guard::Clear, 0, {}, {"deleted"}}},
      {"a folder that could not be read hides no deletion",
       {{"closed", known_file()},
        {"closed/x", known_file()},
        {"closed/deeper/y", known_file()},
        {"closed-not/z", known_file()},
        {"closedz", known_file()}},
       {.unread = {{"closed", "Permission denied"}}},
       false,
       {Guard::Clear, 0, {}, {"closed-not/z", "closedz"}}},
      {"a source that could not be read hides every deletion",
       {{"a", known_file()}, {"b/c", known_file()}},
       {.unread = {{"", "Permission denied"}}},
       false,
       {}},
      {"a name taken on the disk is not copied",
       {{"a", known_file()}},
       {.files = {{"a", seen()}}, .clashes = {"a~1"}},
       false,
       {}},
      {"50 changed of 150: the guard stops, nothing copied or marked",
       guarded_known,
       guarded_found,
       false,
       {Guard::Stopped, 50, {}, {}}},
      {"49 changed of 150: below the count",
       under_known,
       under_found,
       false,
       {Guard::Clear, 49, first_paths(49), {"f149"}}},
      {"50 changed of 151: below a third",
       third_known,
       third_found,
       false,
       {Guard::Clear, 50, first_paths(50), {"f150"}}},
      {"59 changed of 60: the guard stops",
       most_known,
       most_found,
       false,
       {Guard::Stopped, 59, {}, {}}},
      {"a mass change the user let through: the allowance is spent",
       guarded_known,
       guarded_found,
       true,
       {Guard::Allowed, 50, first_paths(50), {"f149"}}},
      {"an allowance without a mass change stays for later",
       under_known,
       under_found,
       true,
       {Guard::Clear, 49, first_paths(49), {"f149"}}},
  };
  for (const Case& c : cases) {
    // The case name is streamed into the failure message so a failing row can be told apart.
    EXPECT_EQ(plan_run(c.known, c.found, c.allowance), c.expected) << c.name;
  }
}

TEST(RunPlan, Outcomes) {
  const std::int64_t now = 1'800'000'000;
  // A guard stop carries no run time (nullopt) and the warning state, with the changed count
  // written into the message.
  EXPECT_EQ(guard_outcome(57),
            (Outcome{std::nullopt, store::SourceState::warning,
                     "Изменено сразу 57 файлов. Копия этой папки приостановлена: если это не вы, "
                     "проверьте компьютер на вирусы. Прежние версии на диске целы."}));

  // clashes_skipped counts every clash but keeps only the text of the last one; note() adds one
  // more to the count and replaces the text, so {2, "y~2…"} becomes {3, "a.txt: …"}.
  Skipped skipped = clashes_skipped({"x~1", "y~2"});
  EXPECT_EQ(skipped, (Skipped{2, "y~2: это имя на диске уже занято другим файлом"}));
  skipped.note("a.txt", "Файл уже есть");
  EXPECT_EQ(skipped, (Skipped{3, "a.txt: Файл уже есть"}));

  struct Row {
    const char* name;
    Skipped skipped;
    std::map<std::string, std::string> unread;
    Outcome expected;
  };
  // With nothing skipped and nothing unread the run is ok with an empty message. Skipped files
  // give their count and the last reason; unread folders give their count and the first entry in
  // std::map key order, so "a" is shown before "b". The empty key stands for the source itself and
  // is shown under the source name passed last, and when both parts are present they are joined
  // with ". ".
  const Row rows[] = {
      {"all copied", {}, {}, {now, store::SourceState::ok, ""}},
      {"files not copied: the last reason",
       {2, "b.txt: Файл уже есть"},
       {},
       {now, store::SourceState::error, "Не скопировано файлов: 2. b.txt: Файл уже есть"}},
      {"folders not read: the first one",
       {},
       {{"b", "Permission denied"}, {"a", "Input/output error"}},
       {now, store::SourceState::error, "Не прочитано папок: 2. a: Input/output error"}},
      {"the source itself not read: its name",
       {},
       {{"", "Permission denied"}},
       {now, store::SourceState::error, "Не прочитано папок: 1. Документы: Permission denied"}},
      {"both",
       {1, "a.txt: Недопустимое имя"},
       {{"c", "Permission denied"}},
       {now, store::SourceState::error,
        "Не скопировано файлов: 1. a.txt: Недопустимое имя. Не прочитано папок: 1. c: "
        "Permission denied"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(finished_outcome(now, row.skipped, row.unread, "Документы"), row.expected)
        << row.name;
  }
}

}  // namespace
}  // namespace ostrel::backup
