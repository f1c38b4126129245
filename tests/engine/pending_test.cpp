/*
 * Tests for the pending list of locally deleted entries and for route, which picks the personal or
 * company database for a root-relative path. SetUp opens both databases in a temporary folder and
 * wraps them in a Shared with no client; put writes an entry and then sets its missing flag, which
 * is what the pending list reads.
 */
#include <gtest/gtest.h>

#include "engine/pending.h"
#include "platform/clock.h"
#include "support/fake_password_store.h"
#include "support/recording_sink.h"
#include "support/refusing_trash.h"
#include "support/temp_dir.h"

namespace ostrel::engine {
namespace {

class PendingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state_db = store::StateDatabase::open((dir_ / "state.db").string());
    auto company_db = store::Database::open((dir_ / "company.db").string());
    ASSERT_TRUE(state_db && company_db);
    shared_ = std::make_unique<Shared>(
        std::make_shared<services::Services>(services::Deps{sink_, passwords_, trash_, clock_},
                                             *state_db, *company_db, std::nullopt),
        StatusRecord{});
  }
  void put(store::Database& db, const std::string& path, const char* kind, bool missing) {
    store::Entry entry;
    entry.node_id = 1;
    entry.kind = node_kind_from(kind);
    ASSERT_TRUE(db.tree().put_entry(path, entry));
    ASSERT_TRUE(db.tree().mark_entries(path, missing, false));
  }

  testing::TempDir dir_;
  testing::RecordingSink sink_;
  testing::FakePasswordStore passwords_;
  testing::RefusingTrash trash_;
  platform::SystemClock clock_;
  std::unique_ptr<Shared> shared_;
};

TEST_F(PendingTest, ListsEachDeletedItemOnceAtItsTopFromBothTrees) {
  store::Database& personal = shared_->services()->state_db();
  put(personal, "Документы", "folder", false);
  put(personal, "Документы/Отчёты", "folder", true);
  put(personal, "Документы/Отчёты/q1.xlsx", "file", true);
  put(personal, "Документы/Отчёты/2025", "folder", true);
  put(personal, "Документы/план.docx", "file", true);
  put(personal, "a.txt", "file", false);
  put(shared_->services()->company_db(), "Общее", "folder", true);
  put(shared_->services()->company_db(), "Общее/x", "file", true);

  // "a.txt" and "Документы" are in sync; the children of "Документы/Отчёты" hide
  // behind it.
  std::vector<PendingItem> expected = {{"Документы/Отчёты", "folder"},
                                       {"Документы/план.docx", "file"},
                                       {"Файлы компании/Общее", "folder"}};
  // A missing folder hides its missing children, a missing file under a present folder is listed
  // by its own path, and company entries come back under the "Файлы компании/" prefix.
  EXPECT_EQ(compute_pending_list(*shared_), expected);
}

TEST_F(PendingTest, RouteSendsCompanyPathsToCompanyDb) {
  Routed company = route(*shared_, "Файлы компании/Отчёты/a");
  EXPECT_EQ(&company.database, &shared_->services()->company_db());
  EXPECT_EQ(company.relative, "Отчёты/a");
  // Only paths below the company folder go to the company database, with the prefix stripped:
  // "Файлы компании/Отчёты/a" becomes "Отчёты/a".
  Routed personal = route(*shared_, "Файлы компании");  // the folder itself is personal
  EXPECT_EQ(&personal.database, &shared_->services()->state_db());
  EXPECT_EQ(personal.relative, "Файлы компании");
  EXPECT_TRUE(is_company_path("Файлы компании/x"));
  EXPECT_FALSE(is_company_path("Документы"));
}

}  // namespace
}  // namespace ostrel::engine
