#include "lib/transfer_commands.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "lib/command_table.h"
#include "store/settings_keys.h"

namespace ostrel::lib {
namespace {

class TransferCommandsTest : public testing::AppTest {
 protected:
  void SetUp() override {
    start();
    register_commands(dispatcher, app, opener, autostart);
  }
  Reply shown() { return dispatcher.call_and_wait("transfers_state", Json::object()); }
  Reply set(Json count) { return dispatcher.call_and_wait("set_transfers", {{"count", count}}); }
  std::optional<std::string> kept() {
    return app.services->state_db().settings().get(store::kTransfersKey).value();
  }

  CommandDispatcher dispatcher{1};
};

// The default until the user chooses; a choice within 1–16 is kept and shown.
TEST_F(TransferCommandsTest, TheDefaultIsShownUntilAChoiceWithinTheRangeIsKept) {
  EXPECT_EQ(shown().value, (Json{{"count", store::kDefaultTransfers}}));
  EXPECT_EQ(kept(), std::nullopt);
  for (const int count : {1, 16, 4}) {
    const Reply chosen = set(count);
    ASSERT_TRUE(chosen.ok) << chosen.value;
    EXPECT_EQ(chosen.value, (Json{{"count", count}}));
    EXPECT_EQ(shown().value, (Json{{"count", count}}));
    EXPECT_EQ(kept(), std::to_string(count));
  }
}

// Outside 1–16 the command says why and the last choice stays.
TEST_F(TransferCommandsTest, ACountOutsideTheRangeIsRefusedAndTheChoiceStays) {
  ASSERT_TRUE(set(3).ok);
  for (const Json& count : {Json(0), Json(17), Json(-1), Json(1000000)}) {
    const Reply refused = set(count);
    EXPECT_FALSE(refused.ok) << count;
    EXPECT_EQ(refused.value, "Число одновременных передач — от 1 до 16") << count;
    EXPECT_EQ(kept(), "3") << count;
  }
  EXPECT_FALSE(set("4").ok);
  EXPECT_FALSE(set(2.5).ok);
  EXPECT_EQ(shown().value, (Json{{"count", 3}}));
}

// A stored value that is not a count of 1–16 (written by hand, or by a later version) reads as
// the default, as the engine would use it.
TEST_F(TransferCommandsTest, AStoredValueOutsideTheRangeReadsAsTheDefault) {
  for (const char* text : {"", "abc", "0", "17", "4x", " 4", "-2"}) {
    ASSERT_TRUE(app.services->state_db().settings().set(store::kTransfersKey, text));
    EXPECT_EQ(shown().value, (Json{{"count", store::kDefaultTransfers}})) << '"' << text << '"';
  }
}

TEST_F(TransferCommandsTest, TheHelpListsBothCommands) {
  const std::string help = command_help();
  EXPECT_NE(help.find("  transfers_state\n"), std::string::npos) << help;
  EXPECT_NE(help.find("  set_transfers {\"count\": "), std::string::npos) << help;
}

}  // namespace
}  // namespace ostrel::lib
