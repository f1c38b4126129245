// Switching on, opening, closing, the idle rule, and the commands' common refusals.
#include <gtest/gtest.h>

#include <cctype>

#include "safe_fixture.h"

namespace ostrel::safe {
namespace {

using namespace std::chrono_literals;
using testing::SafeTest;

// Builds the whole object safe_state returns on success, so each check compares both flags at once
// rather than one field.
Json state_record(bool enabled, bool open) { return Json{{"enabled", enabled}, {"open", open}}; }

// The Safe starts disabled, and then unlock is refused outright. Once enabled, a wrong phrase
// fails, and so does the right phrase when the third argument marks it as a recovery key. Neither
// failure opens the Safe.
TEST_F(SafeTest, UnlockWithThePhraseOrTheRecoveryKeyAndLock) {
  EXPECT_EQ(safe_state(deps), state_record(false, false));
  EXPECT_EQ(safe_unlock(deps, testing::kPhrase, false).error().text, kNotEnabledText);

  enable_safe();
  EXPECT_EQ(safe_state(deps), state_record(true, false));
  EXPECT_EQ(safe_unlock(deps, "не та фраза", false).error().text, "Фраза не подходит");
  EXPECT_EQ(safe_unlock(deps, testing::kPhrase, true).error().text,
            "Ключ восстановления не подходит");
  EXPECT_EQ(safe_state(deps), state_record(true, false));

  ASSERT_TRUE(safe_unlock(deps, testing::kPhrase, false));
  EXPECT_EQ(safe_state(deps), state_record(true, true));
  // safe_lock takes only the state, not deps, and answers with JSON null.
  EXPECT_EQ(safe_lock(state), Json(nullptr));
  EXPECT_EQ(safe_state(deps), state_record(true, false));
  // After locking, listing is refused with the closed text, the same refusal every key-needing
  // command gets.
  EXPECT_EQ(safe_list(deps, std::nullopt).error().text, kClosedText);

  // The key as shown once on the web page, typed in lower case with spaces.
  std::string typed;
  // Each hyphen becomes a space and each letter is lowercased. The unlock below must still
  // succeed, so the recovery-key check has to accept this spelling as well as the one shown.
  for (char c : recovery_key)
    typed += c == '-' ? std::string(" ") : std::string(1, std::tolower(c));
  ASSERT_TRUE(safe_unlock(deps, typed, true));
  EXPECT_EQ(safe_state(deps), state_record(true, true));
  auto top = safe_list(deps, std::nullopt);
  ASSERT_TRUE(top) << top.error().text;
  // A recovery-key opening reaches the same root folder as a phrase opening.
  EXPECT_EQ((*top)["root_id"], root);
}

// With the Safe open and the client cleared, every command that takes deps fails with the sign-in
// text. safe_lock needs no deps and still succeeds.
TEST_F(SafeTest, EveryCommandButLockNeedsASignedInDevice) {
  open_safe();
  client.clear();
  const std::string wanted = "Требуется вход";
  EXPECT_EQ(safe_state(deps).error().text, wanted);
  EXPECT_EQ(safe_unlock(deps, testing::kPhrase, false).error().text, wanted);
  EXPECT_EQ(safe_list(deps, std::nullopt).error().text, wanted);
  EXPECT_EQ(safe_mkdir(deps, root, "a").error().text, wanted);
  EXPECT_EQ(safe_rename(deps, root, 1, "a").error().text, wanted);
  EXPECT_EQ(safe_delete(deps, {1}).error().text, wanted);
  EXPECT_EQ(safe_upload(deps, root, {"/etc/hostname"}).error().text, wanted);
  EXPECT_EQ(safe_download(deps, {1, "a", 100, temp.str()}).error().text, wanted);
  EXPECT_EQ(safe_lock(state), Json(nullptr));
}

// The Safe is enabled but not unlocked. Even delete, which ends in a confirmation rather than a
// key operation, is refused.
TEST_F(SafeTest, AClosedSafeRefusesEvenCommandsThatNeedNoKey) {
  enable_safe();
  const std::string closed = kClosedText;
  EXPECT_EQ(safe_delete(deps, {root}).error().text, closed);
  EXPECT_EQ(safe_mkdir(deps, root, "a").error().text, closed);
  EXPECT_EQ(safe_rename(deps, root, root, "a").error().text, closed);
  EXPECT_EQ(safe_upload(deps, root, {}).error().text, closed);
  EXPECT_EQ(safe_download(deps, {1, "a", 100, temp.str()}).error().text, closed);
  // Zero confirmation requests reached the disk, so the closed check runs before anything is sent.
  EXPECT_EQ(disk->request_count("POST /confirmations"), 0);

  ASSERT_TRUE(safe_unlock(deps, testing::kPhrase, false));
  const auto folder = disk->make_folder(devdisk::Tree::vault(alice), root, "x").value();
  // Once open, deleting a real folder answers with a pending confirmation identified by a string
  // id.
  auto confirmation = safe_delete(deps, {folder});
  ASSERT_TRUE(confirmation) << confirmation.error().text;
  EXPECT_TRUE((*confirmation)["id"].is_string());
  EXPECT_EQ((*confirmation)["state"], "pending");
}

// Timeline from opening at t=0. At t=900 the list still works, so the limit is "more than 900". At
// t=1500 the list works again, because the list at 900 restarted the count.
TEST_F(SafeTest, TheSafeClosesAfterMoreThan900SecondsWithoutUse) {
  open_safe();
  clock.advance(900s);
  EXPECT_TRUE(safe_list(deps, std::nullopt)) << "exactly 900 seconds still counts as open";
  clock.advance(600s);
  EXPECT_TRUE(safe_list(deps, std::nullopt)) << "the last command restarted the 900 seconds";

  // Looking at the state is not a use.
  clock.advance(899s);
  EXPECT_EQ(safe_state(deps).value()["open"], true);
  clock.advance(2s);
  // The last use was the list at t=1500. Reading the state at t=2399 is 899 seconds idle and
  // reports open. At t=2401 it is 901 seconds idle and reports closed, since safe_state itself
  // never restarts the count.
  EXPECT_EQ(safe_state(deps).value()["open"], false);
  EXPECT_EQ(safe_list(deps, std::nullopt).error().text, kClosedText);

  // The next command after an idle spell finds it closed, whichever it is.
  ASSERT_TRUE(safe_unlock(deps, testing::kPhrase, false));
  clock.advance(901s);
  EXPECT_EQ(safe_mkdir(deps, root, "a").error().text, kClosedText);
  // The expired command does more than refuse: it leaves the state itself closed.
  EXPECT_FALSE(state.is_open());
}

// Exercises SafeState directly against a manual clock, without the fixture's deps.
TEST(SafeStateTest, ClosingWipesTheKeyOfTheOpenSafe) {
  ostrel::testing::ManualClock clock;
  SafeState state(clock);
  vault::Key key;
  key.data()[0] = 7;
  state.open(key.clone(), 5);
  auto access = state.use();
  ASSERT_TRUE(access);
  EXPECT_EQ(access->key.data()[0], 7);
  EXPECT_EQ(access->root_id, 5);

  // A copy a command holds is its own; closing the Safe does not reach it, and a new
  // opening replaces the old key.
  state.close();
  EXPECT_EQ(access->key.data()[0], 7);
  EXPECT_EQ(state.use().error().text, kClosedText);
  key.data()[0] = 9;
  state.open(key.clone(), 6);
  // A second open replaces the first without a close in between, so the root id is the later one,
  // 8.
  state.open(std::move(key), 8);
  EXPECT_EQ(state.use()->root_id, 8);
  EXPECT_EQ(key.data()[0], 0) << "moved into the state, the caller's bytes are zero";
}

}  // namespace
}  // namespace ostrel::safe
