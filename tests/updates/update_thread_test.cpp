/*
 * Runs UpdateThread against a fake facility that counts checks, installs and restarts, then
 * against the fixture's manifest updater for the deb and archive kinds. The update thread runs
 * alongside the test, so every counter it touches is atomic and the test polls with eventually()
 * instead of sleeping a fixed time. As the tests set them, the three UpdateTimings are the first
 * delay, the tick and the interval between checks. The quiet-moment callback decides when a ready
 * update may be installed and counts how often it was asked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/recording_sink.h"
#include "updates/procedures.h"
#include "updates/update_thread.h"
#include "updates_fixture.h"

namespace ostrel::updates {
namespace {

using namespace std::chrono_literals;

// Offers 0.5.0 on every check; installs fail unless allowed.
class CountingFacility final : public UpdateFacility {
 public:
  // Every check offers the same update, so each check the thread makes leads to a download and, at
  // a quiet moment, an install attempt.
  Result<std::optional<Update>> check() override {
    ++checks;
    return Update{"0.5.0", "", std::nullopt, "https://u/p", "s"};
  }
  Result<PackageFile> download(const Update&) override { return PackageFile(); }
  bool installs_without_asking() const override { return true; }
  // The counter goes up before the outcome is known, so failed attempts are counted too; the
  // failure text is what the state's error message ends with.
  Result<void> install(const Update&, const PackageFile&) override {
    ++installs;
    if (!install_works) return fail("отказ");
    return {};
  }
  Result<void> restart() override {
    ++restarts;
    return {};
  }

  // Atomic because the update thread writes these while the test thread reads them.
  std::atomic<int> checks{0};
  std::atomic<int> installs{0};
  std::atomic<int> restarts{0};
  std::atomic<bool> install_works{false};
};

// Waits up to 20 s for `done`.
template <class Done>
bool eventually(Done done) {
  // Polls every millisecond until the deadline; the call after the loop gives a condition that
  // came true at the last moment one more look.
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

class UpdateThreadTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the facility and the event sink exist before the
  // state that takes them.
  std::shared_ptr<CountingFacility> facility = std::make_shared<CountingFacility>();
  ostrel::testing::RecordingSink events;
  std::shared_ptr<UpdateState> state = std::make_shared<UpdateState>(events, "0.4.1", facility);
  std::atomic<bool> quiet{false};
  std::atomic<int> quiet_asked{0};
  // Counting the questions lets a test see that the thread keeps asking while the answer is no.
  QuietMoment quiet_moment = [this] {
    ++quiet_asked;
    return quiet.load();
  };
};

TEST_F(UpdateThreadTest, NothingIsCheckedBeforeTheFirstDelayAndTheThreadStopsWhileItWaits) {
  { UpdateThread thread(state, quiet_moment, UpdateTimings{10min, 1ms, 1ms}); }
  EXPECT_EQ(facility->checks, 0);
}

TEST_F(UpdateThreadTest, AReadyUpdateWaitsForAQuietMomentThenInstallsAndRestarts) {
  facility->install_works = true;
  UpdateThread thread(state, quiet_moment, UpdateTimings{0ms, 1ms, 10min});
  // Twenty refusals show the thread has had many chances to install while the program was busy.
  ASSERT_TRUE(eventually([&] { return quiet_asked >= 20; }));
  EXPECT_TRUE(state->record().ready);
  EXPECT_EQ(facility->installs, 0) << "installed while the program was busy";

  // Flipping the flag lets the next poll find a quiet moment.
  quiet = true;
  ASSERT_TRUE(eventually([&] { return facility->restarts == 1; }));
  EXPECT_EQ(facility->installs, 1);
  // One check only, since the next is ten minutes away.
  EXPECT_EQ(facility->checks, 1);
}

TEST_F(UpdateThreadTest, ChecksComeOnlyOnceTheTicksAddUpAndAFailureStopsNothing) {
  quiet = true;  // each downloaded update is installed at once, and fails
  {
    // With a 3 ms interval on 1 ms ticks a check comes about every third tick; three checks show a
    // failed install does not stop the cycle.
    UpdateThread thread(state, quiet_moment, UpdateTimings{0ms, 1ms, 3ms});
    ASSERT_TRUE(eventually([&] { return facility->checks >= 3; }));
  }
  // At least two, not exactly three: the thread may be stopped between a check and its install.
  EXPECT_GE(facility->installs, 2);
  EXPECT_EQ(facility->restarts, 0);
  EXPECT_EQ(state->record().error, "Не удалось установить обновление: отказ");

  // With checks six hours apart, a hundred ticks bring no second one.
  auto other = std::make_shared<CountingFacility>();
  auto other_state = std::make_shared<UpdateState>(events, "0.4.1", other);
  {
    // 21600 s is six hours.
    UpdateThread thread(other_state, quiet_moment, UpdateTimings{0ms, 1ms, 21600s});
    ASSERT_TRUE(eventually([&] { return other->installs == 1; }));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(other->checks, 1);
}

// A .deb needs the administrator's password: the thread never asks for it by itself.
class UpdateThreadPackagesTest : public testing::UpdatesTest {};

// The fixture's installer asks for the administrator only for "deb", so the same published release
// is tried with both kinds.
TEST_F(UpdateThreadPackagesTest, ADebWaitsReadyForTheUserWhileAnArchiveIsInstalledByItself) {
  const std::string package = "package";
  publish("0.5.0", package);
  for (const std::string kind : {"deb", "archive"}) {
    // Each kind gets a fresh state, but all share the fixture's install log, so installed() keeps
    // what earlier iterations put there.
    auto updates = state("0.4.1", kind);
    const int restarts_before = restarts();
    {
      UpdateThread thread(
          updates, [] { return true; }, UpdateTimings{0ms, 1ms, 1h});
      ASSERT_TRUE(eventually([&] { return updates->record().ready; })) << kind;
      if (kind == "archive") {
        ASSERT_TRUE(eventually([&] { return restarts() == restarts_before + 1; }));
      }
      std::this_thread::sleep_for(100ms);  // a hundred quiet ticks
    }
    if (kind == "deb") {
      EXPECT_TRUE(installed().empty()) << "the thread asked for administrator rights";
      EXPECT_TRUE(updates->record().ready);
      EXPECT_FALSE(updates->record().installing);
      // The user installs it from the window.
      ASSERT_TRUE(install_pending(*updates));
      EXPECT_EQ(installed(), std::vector<std::string>{package});
    } else {
      // Two entries: the deb the user installed in the first iteration, then the archive the
      // thread installed.
      EXPECT_EQ(installed(), (std::vector<std::string>{package, package}));
      EXPECT_EQ(updates->record().error, "") << "the thread went on after its installation";
    }
  }
}

}  // namespace
}  // namespace ostrel::updates
