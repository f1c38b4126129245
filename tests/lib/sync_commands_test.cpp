#include "lib/sync_commands.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "lib/folder_commands.h"
#include "lib/sign_in.h"

namespace ostrel::lib {
namespace {

using testing::AppTest;
using testing::rejected;
using testing::SignInTest;

const CommandResult kNull = Json(nullptr);

store::Entry missing_entry(std::int64_t node_id, const char* kind) {
  return {.node_id = node_id, .kind = node_kind_from(kind), .missing = true};
}

TEST_F(AppTest, PauseAllowMassChangeAndSyncNow) {
  start();
  app.engine_wake.drain();

  EXPECT_EQ(pause(*app.shared, true), kNull);
  EXPECT_TRUE(app.shared->paused.load());
  auto status = app.shared->status();
  EXPECT_EQ(status.state, engine::kStatePaused);
  EXPECT_EQ(status.message, engine::kMessagePaused);
  ASSERT_FALSE(events.payloads("status").empty());
  EXPECT_EQ(events.payloads("status").back()["state"], engine::kStatePaused);
  EXPECT_EQ(app.engine_wake.drain(), 1u);

  app.shared->update_status([](engine::StatusRecord& s) { s.detail = "old detail"; });
  EXPECT_EQ(pause(*app.shared, false), kNull);
  EXPECT_FALSE(app.shared->paused.load());
  status = app.shared->status();
  EXPECT_EQ(status.state, engine::kStateSyncing);
  EXPECT_EQ(status.message, engine::kMessageSyncing);
  EXPECT_EQ(status.detail, "");
  EXPECT_EQ(app.engine_wake.drain(), 1u);

  app.shared->paused = true;
  EXPECT_EQ(allow_mass_change(*app.shared), kNull);
  EXPECT_FALSE(app.shared->paused.load());
  EXPECT_TRUE(app.shared->mass_change_allowed.load());
  EXPECT_EQ(app.engine_wake.drain(), 1u);
  // The permission outlives a later pause and resume.
  pause(*app.shared, true);
  pause(*app.shared, false);
  EXPECT_TRUE(app.shared->mass_change_allowed.load());
  app.engine_wake.drain();

  const auto emitted = events.events().size();
  EXPECT_EQ(sync_now(*app.shared), kNull);
  EXPECT_EQ(app.engine_wake.drain(), 1u);
  EXPECT_EQ(events.events().size(), emitted);
}

TEST_F(AppTest, RestoreMarksInTheDatabaseThePathBelongsTo) {
  start();
  store::Database& personal = app.services->state_db();
  store::Database& company = app.services->company_db();
  for (store::Database* db : {&personal, &company}) {
    ASSERT_TRUE(db->tree().put_entry("Отчёты", missing_entry(1, "folder")));
    ASSERT_TRUE(db->tree().put_entry("Отчёты/a.txt", missing_entry(2, "file")));
    ASSERT_TRUE(db->tree().put_entry("Отчёты2", missing_entry(3, "file")));
  }
  const Json before = state(*app.shared).value()["pending"];
  EXPECT_EQ(before, Json::parse(R"([
    {"path": "Отчёты", "kind": "folder"}, {"path": "Отчёты2", "kind": "file"},
    {"path": "Файлы компании/Отчёты", "kind": "folder"},
    {"path": "Файлы компании/Отчёты2", "kind": "file"}])"));
  app.engine_wake.drain();

  EXPECT_EQ(restore(*app.shared, {"Файлы компании/Отчёты", "nothing/here"}), kNull);
  EXPECT_EQ(app.engine_wake.drain(), 1u);
  const auto company_entries = load_entries(company.tree()).value();
  for (const char* path : {"Отчёты", "Отчёты/a.txt"}) {
    EXPECT_FALSE(company_entries.at(path).missing) << path;
    EXPECT_TRUE(company_entries.at(path).restore) << path;
  }
  EXPECT_TRUE(company_entries.at("Отчёты2").missing);
  EXPECT_FALSE(company_entries.at("Отчёты2").restore);
  const auto personal_entries = load_entries(personal.tree()).value();
  for (const auto& [path, entry] : personal_entries) {
    EXPECT_TRUE(entry.missing) << path;
    EXPECT_FALSE(entry.restore) << path;
  }
  // `state` computes the list at the call; the stored record still has the old one.
  EXPECT_EQ(state(*app.shared).value()["pending"].size(), 3u);
  EXPECT_TRUE(app.shared->status().pending.empty());
}

TEST_F(SignInTest, DeleteRemoteRefusalsAndConfirmation) {
  store::Database& personal = app.services->state_db();
  const auto file = disk->put_file(devdisk::Tree::personal(alice), {}, "a.txt", "a").value();
  ASSERT_TRUE(personal.tree().put_entry("a.txt", missing_entry(file.node_id, "file")));
  ASSERT_TRUE(app.services->company_db().tree().put_entry("b.txt", missing_entry(99, "file")));

  EXPECT_EQ(delete_remote(*app.shared, {"gone.txt", "Файлы компании/gone.txt"}),
            rejected("Нечего удалять"));
  EXPECT_EQ(delete_remote(*app.shared, {"a.txt", "Файлы компании/b.txt"}),
            rejected("Удаляйте свои файлы и файлы компании по отдельности"));
  EXPECT_EQ(delete_remote(*app.shared, {"a.txt"}), rejected("Требуется вход"));

  ASSERT_TRUE(login(app, {disk->url(), "alice@example.com", "alice-pass", {}}, "pc"));
  // Signing in starts the sync state afresh.
  ASSERT_TRUE(personal.tree().put_entry("a.txt", missing_entry(file.node_id, "file")));
  ASSERT_TRUE(disk->set_confirmation_factors(alice, {"email"}));
  auto confirmation = delete_remote(*app.shared, {"a.txt", "gone.txt"});
  ASSERT_TRUE(confirmation) << confirmation.error();
  EXPECT_EQ((*confirmation)["state"], "pending");
  const auto codes = disk->latest_codes(alice).value();
  ASSERT_EQ(codes.confirmation_id, (*confirmation)["id"]);
  EXPECT_TRUE(disk->find_path(devdisk::Tree::personal(alice), "a.txt").value().has_value());

  auto done = submit_factor(app, (*confirmation)["id"], "email", codes.email);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["state"], "completed");
  EXPECT_FALSE(disk->find_path(devdisk::Tree::personal(alice), "a.txt").value().has_value());
  // Nothing changed locally: the next pass drops the entry once the feed reports it.
  EXPECT_TRUE(load_entries(personal.tree()).value().at("a.txt").missing);
}

}  // namespace
}  // namespace ostrel::lib
