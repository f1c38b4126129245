/*
 * Tests the bridge between the page and the client. parse_page_call turns a JSON message into a
 * command name and its arguments, or refuses it with kBadMessageText. is_ui_address accepts only
 * the UI's own pages. event_script wraps an event name and its payload into a script that
 * dispatches a custom event to the page. detail_of reads that script back, so the tests compare
 * the JSON the page would receive rather than the script's text.
 */
#include "lib/desktop/page_protocol.h"

#include <gtest/gtest.h>

namespace ostrel::lib::desktop {
namespace {

TEST(PageProtocol, ReadsTheCallsThePageSends) {
  auto call = parse_page_call(R"({"cmd": "set_folder", "args": {"folder": "/home/u/Ostrel"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "set_folder");
  EXPECT_EQ(call->args, Json({{"folder", "/home/u/Ostrel"}}));

  auto bare = parse_page_call(R"({"cmd": "state"})");
  ASSERT_TRUE(bare);
  // A message without an args field gets an empty object, not null.
  EXPECT_EQ(bare->args, Json::object());
}

TEST(PageProtocol, RefusesMessagesThatAreNotCalls) {
  // Each message fails for its own reason: it is not JSON, it is JSON but not an object, it has no
  // cmd, its cmd is not a string, or its args is an array or null instead of an object.
  for (const char* message :
       {"", "not json", "[]", "null", R"("state")", R"({"args": {}})", R"({"cmd": 5, "args": {}})",
        R"({"cmd": "state", "args": []})", R"({"cmd": "state", "args": null})"}) {
    auto call = parse_page_call(message);
    ASSERT_FALSE(call) << message;
    EXPECT_EQ(call.error(), kBadMessageText);
  }
}

TEST(PageProtocol, OnlyTheUiOwnPagesAreUiAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"ostrel://app/index.html", true},
      {"ostrel://app/", true},
      {"ostrel://app", false},
      {"ostrel://apple/index.html", false},
      {"ostrel://app.example.com/index.html", false},
      {"http://127.0.0.1:8765/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(is_ui_address(uri), expected) << uri;
}

// The JSON between the script's fixed beginning and end, as the page would read it.
Json detail_of(const std::string& script) {
  const std::string head = "window.dispatchEvent(new CustomEvent(\"ostrel-event\", {detail: ";
  const std::string tail = "}));";
  EXPECT_TRUE(script.starts_with(head)) << script;
  EXPECT_TRUE(script.ends_with(tail)) << script;
  // Keeps what lies between the fixed head and tail and parses it as JSON.
  return Json::parse(script.substr(head.size(), script.size() - head.size() - tail.size()));
}

TEST(PageProtocol, EventScriptsCarryTheEventAndItsRecordAsTheyAre) {
  // The detail holds a quote, a backslash, a closing script tag and U+2028, and the round trip
  // must return each of them unchanged.
  const Json payload = {{"state", "idle"},
                        {"message", "Всё синхронизировано"},
                        {"detail", "кавычка \" и обратная черта \\ и </script> и \u2028"},
                        {"pending", Json::array()}};
  EXPECT_EQ(detail_of(event_script("status", payload)),
            Json({{"event", "status"}, {"payload", payload}}));
}

TEST(PageProtocol, AnEventWithBrokenTextStillReachesThePage) {
  // The bytes 0xff 0xfe are not valid UTF-8. The script must still parse and keep the readable
  // part of the text, while the exact replacement is left open.
  const Json payload = {{"detail", std::string("файл \xff\xfe.txt")}};
  const Json detail = detail_of(event_script("status", payload));
  EXPECT_EQ(detail["event"], "status");
  EXPECT_NE(detail["payload"]["detail"].get<std::string>().find("файл"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::lib::desktop
