/*
 * Drives NoticeWatch and its text helpers with hand-built status and backup records, and checks
 * which notices each record brings. status and backup compare each record with what was already
 * told, so records are fed in sequence to one watch and a notice is expected only on a new
 * occurrence. told() exports that state and the constructor takes it back, which lets the tests
 * carry it from one simulated start to the next. pass and started are static and turn one pass
 * report or one version pair into notices. notification_body and count_text are checked for markup
 * escaping and Russian plural forms.
 */
#include "lib/desktop/notices.h"

#include <gtest/gtest.h>

namespace ostrel::lib::desktop {
namespace {

// Builds a status record in the shape the watch reads: a state, a message, a fixed detail, and a
// pending list of file entries named f0, f1 and so on.
Json status(const std::string& state, std::size_t pending = 0, const std::string& message = "") {
  Json items = Json::array();
  for (std::size_t i = 0; i < pending; ++i) {
    items.push_back({{"path", "f" + std::to_string(i)}, {"kind", "file"}});
  }
  return {{"state", state}, {"message", message}, {"detail", "подробности"}, {"pending", items}};
}

// The step tables compare only ids; notice texts are checked in their own tests.
std::vector<std::string> ids(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& notice : notices) out.push_back(notice.id);
  return out;
}

TEST(NoticeWatch, StatusNoticesComeOncePerOccurrence) {
  // Each row: the record that arrives, and the notices it brings.
  struct Step {
    Json record;
    std::vector<std::string> expected;
  };
  // All steps run on one watch, so each row's expectation depends on every row before it.
  const std::vector<Step> steps = {
      {status("idle"), {}},
      {status("syncing"), {}},
      {status("warning", 0, "Изменено сразу 120 файлов"), {"mass-change"}},
      // Every later cycle finds the same change and says so again: not news.
      {status("syncing"), {}},
      {status("warning", 0, "Изменено сразу 120 файлов"), {}},
      // Allowed: the cycle ends well; the next mass change is news again.
      {status("idle"), {}},
      {status("warning", 0, "Изменено сразу 80 файлов"), {"mass-change"}},
      {status("idle"), {}},
      // Deletions: news when they appear or grow, not while they stay.
      {status("syncing", 2), {"pending"}},
      {status("idle", 2), {}},
      {status("syncing", 0), {}},  // a list read in mid-cycle
      {status("idle", 2), {}},
      {status("idle", 3), {"pending"}},
      {status("idle", 0), {}},  // decided
      {status("idle", 1), {"pending"}},
  };
  NoticeWatch watch;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(ids(watch.status(steps[i].record)), steps[i].expected) << "step " << i;
  }
}

TEST(NoticeWatch, TheFirstRecordsAreWhatIsAlreadyKnown) {
  NoticeWatch watch;
  // The first record only sets the baseline: four pending deletions already present are not news,
  // and neither is a source that is failing on the first backup record.
  EXPECT_TRUE(watch.status(status("idle", 4)).empty());
  EXPECT_TRUE(watch.status(status("idle", 4)).empty());
  const Json failing = {
      {"sources", {{{"id", 1}, {"name", "Документы"}, {"state", "error"}, {"message", "x"}}}}};
  EXPECT_TRUE(watch.backup(failing).empty());
  EXPECT_TRUE(watch.backup(failing).empty());
}

TEST(NoticeWatch, MassChangeAndPendingNoticesCarryTheirTexts) {
  NoticeWatch watch;
  // An idle record comes first so that the warning after it is a change, not the silent baseline.
  watch.status(status("idle"));
  const auto mass = watch.status(status("warning", 0, "Изменено сразу 120 файлов"));
  ASSERT_EQ(mass.size(), 1u);
  EXPECT_EQ(mass[0], (Notice{"mass-change", "Изменено сразу 120 файлов", "подробности", "sync"}));
  watch.status(status("idle"));
  const auto pending = watch.status(status("idle", 7));
  ASSERT_EQ(pending.size(), 1u);
  // The count in the body is the length of the pending list, 7 here.
  EXPECT_EQ(pending[0].body, "Ждут вашего решения, удалять ли и на диске: 7");
}

TEST(NoticeWatch, ABackupIsNewsWhenItComesToWaitOrFail) {
  // Two sources with fixed ids and names where only the states vary; a backup notice's id is
  // "backup-" followed by the source id.
  const auto record = [](const std::string& first, const std::string& second) {
    return Json{{"sources",
                 {{{"id", 1}, {"name", "Документы"}, {"state", first}, {"message", "m1"}},
                  {{"id", 2}, {"name", "Бухгалтерия"}, {"state", second}, {"message", "m2"}}}}};
  };
  NoticeWatch watch;
  EXPECT_TRUE(watch.backup(record("ok", "waiting")).empty());
  EXPECT_TRUE(watch.backup(record("running", "waiting")).empty());
  // Source 1 moving into warning brings the waiting notice; source 2 in the "waiting" state brings
  // none.
  const auto waits = watch.backup(record("warning", "waiting"));
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0], (Notice{"backup-1", "Резервная копия ждёт вашего решения", "«Документы»: m1",
                              "backup"}));
  EXPECT_TRUE(watch.backup(record("warning", "running")).empty());
  const auto failed = watch.backup(record("warning", "error"));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0],
            (Notice{"backup-2", "Резервная копия не удалась", "«Бухгалтерия»: m2", "backup"}));
  // The same error again is not news, while offline in between ends it, so the error at 629 is
  // told again.
  EXPECT_TRUE(watch.backup(record("warning", "error")).empty());
  EXPECT_TRUE(watch.backup(record("ok", "offline")).empty());
  EXPECT_EQ(ids(watch.backup(record("ok", "error"))), std::vector<std::string>{"backup-2"});
  // A source added in a failing state is news too.
  const Json added = {{"sources",
                       {{{"id", 1}, {"name", "Документы"}, {"state", "ok"}, {"message", ""}},
                        {{"id", 2}, {"name", "Бухгалтерия"}, {"state", "error"}, {"message", "m2"}},
                        {{"id", 3}, {"name", "База"}, {"state", "error"}, {"message", "m3"}}}}};
  // Only source 3 is told: source 2 is still in its told error, and source 1 is ok.
  EXPECT_EQ(ids(watch.backup(added)), std::vector<std::string>{"backup-3"});
}

// A single source with id 2, so its notices are "backup-2".
Json backup_record(const std::string& state) {
  return {{"sources", {{{"id", 2}, {"name", "Бухгалтерия"}, {"state", state}, {"message", "m"}}}}};
}

// What was told stays told across starts: each start begins with the start-up record, which
// has no pending list, and with what the last run kept.
TEST(NoticeWatch, WhatWasToldStaysToldAcrossStarts) {
  // A warning record gets the mass-change message and every other state gets an empty one, so the
  // pending paths are the only other part that varies.
  const auto record = [](const char* state, std::initializer_list<const char*> paths) {
    Json items = Json::array();
    for (const char* path : paths) items.push_back({{"path", path}, {"kind", "file"}});
    const std::string message = std::string(state) == "warning" ? "Изменено сразу 120 файлов" : "";
    return Json{{"state", state}, {"message", message}, {"detail", ""}, {"pending", items}};
  };
  const Json start_up = record("syncing", {});
  // A cycle stopped by the guard: its texts come before the cycle's new pending list.
  const auto guarded = [&](std::initializer_list<const char*> paths) {
    return std::vector<Json>{record("syncing", {}), record("warning", {}),
                             record("warning", paths)};
  };
  const auto synced = [&](std::initializer_list<const char*> paths) {
    return std::vector<Json>{record("syncing", {}), record("idle", paths)};
  };

  // The first run tells each kind once: pending a and b, the mass change, and the failed backup;
  // told() carries all of that into the first start below.
  NoticeWatch first;
  first.status(start_up);
  first.backup(backup_record("ok"));
  EXPECT_EQ(ids(first.status(record("idle", {"a", "b"}))), std::vector<std::string>{"pending"});
  EXPECT_EQ(ids(first.status(record("warning", {"a", "b"}))),
            std::vector<std::string>{"mass-change"});
  EXPECT_EQ(ids(first.backup(backup_record("error"))), std::vector<std::string>{"backup-2"});

  // Each row: the records of a start's first cycle, and the notices they bring.
  struct Start {
    std::vector<Json> records;
    std::vector<std::string> expected;
  };
  // Pending news comes from a path not told before: dropping b brings nothing, while adding c does
  // even though the count stays at two. A guarded cycle after a cycle that ended idle is a new
  // mass change.
  const std::vector<Start> starts = {
      {guarded({"a", "b"}), {}},
      {guarded({"a", "b"}), {}},
      {synced({"a"}), {}},  // allowed, and one decided: nothing new
      {synced({"a", "c"}), {"pending"}},
      {synced({"a", "c"}), {}},
      {guarded({"a", "c"}), {"mass-change"}},  // a new mass change
      {guarded({"a", "c"}), {}},
  };
  Json told = first.told();
  for (std::size_t i = 0; i < starts.size(); ++i) {
    NoticeWatch watch(told);
    // The start-up record with its empty pending list comes first in every start; by the expected
    // rows it neither clears what was told nor brings a notice.
    std::vector<std::string> got = ids(watch.status(start_up));
    for (const Json& status_record : starts[i].records) {
      for (std::string& id : ids(watch.status(status_record))) got.push_back(std::move(id));
    }
    // The failed backup is still the same failure.
    for (std::string& id : ids(watch.backup(backup_record("error")))) got.push_back(std::move(id));
    EXPECT_EQ(got, starts[i].expected) << "start " << i;
    // This start's state becomes the next start's input.
    told = watch.told();
  }

  // What is kept lets go of what was resolved: the next occurrence is news again.
  NoticeWatch last(told);
  last.status(start_up);
  last.backup(backup_record("error"));
  for (const Json& status_record : synced({})) last.status(status_record);
  last.backup(backup_record("ok"));
  // After a cycle with no pending paths and a copy that succeeded, nothing is held: no paths, no
  // mass change, no failed source.
  EXPECT_EQ(last.told(),
            (Json{{"pending", Json::array()}, {"mass_change", false}, {"backup", Json::object()}}));
  NoticeWatch after(last.told());
  after.status(start_up);
  after.backup(backup_record("ok"));
  // With nothing held, each kind of notice is news again.
  EXPECT_EQ(ids(after.status(record("idle", {"a"}))), std::vector<std::string>{"pending"});
  EXPECT_EQ(ids(after.status(record("warning", {"a"}))), std::vector<std::string>{"mass-change"});
  EXPECT_EQ(ids(after.backup(backup_record("error"))), std::vector<std::string>{"backup-2"});
}

// A failing source is retried every quarter of an hour; each try is the same failure.
TEST(NoticeWatch, ABackupFailureIsToldOnceUntilACopySucceeds) {
  NoticeWatch watch;
  // The ok record sets the baseline, so the first error is a change.
  watch.backup(backup_record("ok"));
  // Running between retries does not end a failure; only ok does, and the error after it is told
  // again.
  const std::vector<std::pair<const char*, bool>> steps = {
      {"running", false}, {"error", true},  {"running", false}, {"error", false},
      {"running", false}, {"error", false}, {"running", false}, {"ok", false},
      {"running", false}, {"error", true},
  };
  for (const auto& [state, told] : steps) {
    EXPECT_EQ(watch.backup(backup_record(state)).size(), told ? 1u : 0u) << state;
  }
}

// Names from the disk reach the desktop's notification service, which reads the body as markup.
TEST(NotificationBody, EscapesMarkup) {
  // Angle brackets, ampersands and double quotes become entities, and text that is already escaped
  // is escaped again, so "&amp;" becomes "&amp;amp;"; Cyrillic passes unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"отчёт.docx", "отчёт.docx"},
      {"<b>жирный</b>.txt", "&lt;b&gt;жирный&lt;/b&gt;.txt"},
      {"<a href=\"https://example.com\">x</a>",
       "&lt;a href=&quot;https://example.com&quot;&gt;x&lt;/a&gt;"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto& [text, body] : cases) EXPECT_EQ(notification_body(text), body) << text;
}

TEST(NoticeWatch, APassTellsOfItsConflictCopiesAndTrashInOneNoticeEach) {
  struct Case {
    // Judging by the cases, a report lists conflict copy paths, then a trashed file count, a
    // trashed folder count, and new folders as name and byte size.
    engine::PassReport report;
    std::vector<Notice> expected;
  };
  // One conflict copy is named by its file name without its folder; several give a count and the
  // first name. Folders are listed before files in the trash text. 1610612736 bytes, which is 1.5
  // × 1024³, shows as "1,5 ГБ", and 600 × 1024² shows as "600 МБ". Only the last part of the path
  // names the folder in the title, while the id keeps the full path.
  const std::vector<Case> cases = {
      {{}, {}},
      {{{"Отчёты/план (конфликт, ПК 2026-12-14 05-10).docx"}, 0, 0, {}},
       {{"conflict", "Конфликт версий",
         "Файл изменён и здесь, и на диске. Ваша версия сохранена как «план (конфликт, ПК "
         "2026-12-14 05-10).docx»",
         "sync"}}},
      {{{"a (конфликт, ПК 1).txt", "b/c (конфликт, ПК 1).txt"}, 1, 0, {}},
       {{"conflict", "Конфликт версий",
         "Файлы изменены и здесь, и на диске. Ваши версии сохранены как копии: 2 (первая — «a "
         "(конфликт, ПК 1).txt»)",
         "sync"},
        {"trash", "Удалено на диске", "1 файл удалён на диске и перемещён в корзину", "sync"}}},
      {{{}, 23, 0, {}},
       {{"trash", "Удалено на диске", "23 файла удалены на диске и перемещены в корзину", "sync"}}},
      {{{}, 11, 0, {}},
       {{"trash", "Удалено на диске", "11 файлов удалены на диске и перемещены в корзину",
         "sync"}}},
      {{{}, 5, 2, {}},
       {{"trash", "Удалено на диске", "Удалены на диске и перемещены в корзину: 2 папки, 5 файлов",
         "sync"}}},
      {{{}, 0, 1, {}},
       {{"trash", "Удалено на диске", "Удалены на диске и перемещены в корзину: 1 папка", "sync"}}},
      // One notice per new folder waiting, each replacing only its own.
      {{{}, 0, 0, {{"Видео", 1610612736}, {"Файлы компании/Общее/Архив", 600 * 1024 * 1024}}},
       {{"new-folder:Видео", "Новая папка на диске: Видео, 1,5 ГБ",
         "Загрузить её на компьютер или не загружать — решите в Ostrel", "sync"},
        {"new-folder:Файлы компании/Общее/Архив", "Новая папка на диске: Архив, 600 МБ",
         "Загрузить её на компьютер или не загружать — решите в Ostrel", "sync"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(NoticeWatch::pass(c.report), c.expected);
}

TEST(NoticeWatch, AStartAfterAnUpdateSaysSoOnce) {
  // An update notice comes only when the previous version parses and is lower than the current
  // one; there is none on a first start, for the same version, for a downgrade or for an
  // unreadable previous version.
  EXPECT_EQ(NoticeWatch::started("0.4.1", "0.5.0"),
            std::vector<Notice>{(Notice{"update", "Ostrel обновлён до версии 0.5.0", "", ""})});
  EXPECT_TRUE(NoticeWatch::started(std::nullopt, "0.5.0").empty());  // the first start
  EXPECT_TRUE(NoticeWatch::started("0.5.0", "0.5.0").empty());
  EXPECT_TRUE(NoticeWatch::started("0.6.0", "0.5.0").empty());  // an older copy started
  EXPECT_TRUE(NoticeWatch::started("не версия", "0.5.0").empty());
}

TEST(CountText, TakesTheFormRussianAsksFor) {
  // The form goes by the last two digits: counts ending in 1, except 11, take the first form;
  // endings 2 to 4, except 12 to 14, take the second; all others take the third. So 101 gives
  // "файл" and 111 gives "файлов".
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {0, "0 файлов"}, {1, "1 файл"},     {2, "2 файла"},      {4, "4 файла"},
      {5, "5 файлов"}, {11, "11 файлов"}, {12, "12 файлов"},   {14, "14 файлов"},
      {21, "21 файл"}, {22, "22 файла"},  {111, "111 файлов"}, {101, "101 файл"},
  };
  for (const auto& [count, text] : cases) {
    EXPECT_EQ(count_text(count, "файл", "файла", "файлов"), text);
  }
}

}  // namespace
}  // namespace ostrel::lib::desktop
