// The pure rules of a pass: the scope rule, conflict-copy names, progress texts, SyncError.
#include <gtest/gtest.h>
#include <time.h>

#include "engine/conflict_name.h"
#include "engine/pass_context.h"
#include "engine/progress.h"
#include "engine/sync_error.h"
#include "transfer_fixture.h"

namespace ostrel::engine {
namespace {

using PassRules = testing::TransferTest;

// make_pass takes the scope and the ids of read-only folders. The personal scope allows any path.
// company_readonly allows none. company_editable refuses top-level names and paths below a
// read-only folder id, and allows paths below other folders, including ones with no known id.
TEST_F(PassRules, ScopeRule) {
  struct Case {
    Scope scope;
    const char* path;
    bool allowed;
  };
  // "Общее" (id 10) is read-only; "План" (id 11) is not; "Новое" is not known yet.
  const Case cases[] = {
      {Scope::personal, "a.txt", true},
      {Scope::personal, "Общее/a.txt", true},
      {Scope::company_readonly, "План/a.txt", false},
      {Scope::company_editable, "a.txt", false},
      {Scope::company_editable, "План", false},
      {Scope::company_editable, "План/a.txt", true},
      {Scope::company_editable, "План/sub/a.txt", true},
      {Scope::company_editable, "Общее/a.txt", false},
      {Scope::company_editable, "Общее/sub/a.txt", false},
      {Scope::company_editable, "Новое/a.txt", true},
  };
  for (const auto& c : cases) {
    auto pass = make_pass(c.scope, {10});
    // Folder names are mapped to ids after the pass is made; only through this map can "Общее" be
    // matched to read-only id 10.
    pass->folder_ids() = {{"Общее", 10}, {"План", 11}};
    EXPECT_EQ(pass->can_write(c.path), c.allowed) << static_cast<int>(c.scope) << " " << c.path;
  }
  // Before the folder ids are known, only the company root itself is closed.
  auto early = make_pass(Scope::company_editable, {10});
  EXPECT_TRUE(early->can_write("Общее/a.txt"));
  EXPECT_FALSE(early->can_write("a.txt"));
}

// The stamp goes before the last dot of the final path component. A leading dot does not split, so
// ".env.local" splits at its second dot, and a dot in a folder name such as "a.b" is ignored.
TEST(ConflictName, SplitsAtTheLastDotButNotALeadingOne) {
  const struct {
    const char* path;
    const char* copy;
  } cases[] = {
      {"report.docx", "report (конфликт, ПК 2024-05-31 14-07).docx"},
      {".bashrc", ".bashrc (конфликт, ПК 2024-05-31 14-07)"},
      {"Makefile", "Makefile (конфликт, ПК 2024-05-31 14-07)"},
      {"archive.tar.gz", "archive.tar (конфликт, ПК 2024-05-31 14-07).gz"},
      {"Документы/2024/.env.local", "Документы/2024/.env (конфликт, ПК 2024-05-31 14-07).local"},
      {"a.b/Makefile", "a.b/Makefile (конфликт, ПК 2024-05-31 14-07)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(conflict_copy_path(c.path, "2024-05-31 14-07"), c.copy);
  }
}

// tm_year counts from 1900 and tm_mon from 0, so 4 is the fifth month. tm_isdst -1 lets mktime
// decide daylight saving. The stamp keeps hours and minutes and drops the 59 seconds.
TEST(ConflictName, StampIsLocalTimeToTheMinute) {
  struct tm local {};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 31;
  local.tm_hour = 14;
  local.tm_min = 7;
  local.tm_sec = 59;
  local.tm_isdst = -1;
  EXPECT_EQ(conflict_stamp(std::chrono::system_clock::from_time_t(mktime(&local))),
            "2024-05-31 14-07");
}

// The percentage is the done share truncated: 1 of 3 gives 33. A total of 0 shows 100. For 2^62 of
// 2^62, multiplying done by 100 would exceed 64 bits, yet the text must still read 100.
TEST(ProgressTexts, Formats) {
  EXPECT_EQ(move_progress_text("a/b.txt"), "Перенос: a/b.txt");
  EXPECT_EQ(download_progress_text("a/b.txt"), "Скачивание: a/b.txt");
  EXPECT_EQ(upload_progress_text("b.txt", 1, 3), "Загрузка: b.txt (33%)");
  EXPECT_EQ(upload_progress_text("b.txt", 0, 0), "Загрузка: b.txt (100%)");
  EXPECT_EQ(upload_progress_text("b.txt", 1ull << 62, 1ull << 62), "Загрузка: b.txt (100%)");
}

// ApiError converts implicitly to SyncError, keeping its kind, its text and the ApiError itself.
// display_text prefixes network failures and shows conflict text as it is. A local Error becomes
// the message kind with no ApiError.
TEST(SyncErrorTest, ConvertsFromServiceAndLocalFailures) {
  const SyncError network = api::ApiError::network("connection reset");
  EXPECT_EQ(network.kind(), SyncError::Kind::Network);
  EXPECT_EQ(network.text(), "connection reset");
  EXPECT_EQ(network.display_text(), "Нет связи с сервером: connection reset");
  EXPECT_EQ(network.api_error(), api::ApiError::network("connection reset"));

  const SyncError conflict = api::ApiError::conflict("Версия устарела");
  EXPECT_EQ(conflict.kind(), SyncError::Kind::Conflict);
  EXPECT_EQ(conflict.display_text(), "Версия устарела");
  EXPECT_EQ(SyncError(api::ApiError::unauthorized()).display_text(), "Требуется вход");

  const SyncError local = Error{"No space left on device"};
  EXPECT_EQ(local, SyncError::message("No space left on device"));
  EXPECT_EQ(local.display_text(), "No space left on device");
  EXPECT_EQ(local.api_error(), std::nullopt);
  EXPECT_EQ(SyncError::paused().kind(), SyncError::Kind::Paused);

  // TRY carries either kind of failure out of a SyncResult function.
  const auto through = [](tl::expected<int, api::ApiError> a, Result<int> b) -> SyncResult<int> {
    // TRY returns early from the lambda with either error type converted to SyncError, and
    // otherwise yields the value.
    return TRY(a) + TRY(b);
  };
  EXPECT_EQ(through(1, 2), 3);
  EXPECT_EQ(through(tl::unexpected(api::ApiError::need_code()), 2).error().kind(),
            SyncError::Kind::NeedCode);
  EXPECT_EQ(through(1, fail("disk full")).error(), SyncError::message("disk full"));
}

}  // namespace
}  // namespace ostrel::engine
