/*
 * Tests check_args and CommandDispatcher. check_args validates a JSON argument object against a
 * Command's declared ArgTypes and returns typed accessors for the values. The dispatcher refuses
 * unknown commands and bad arguments before any handler runs. It turns a handler's error text into
 * a failed Reply holding a JSON string. Sync commands run one at a time in call order, while Async
 * commands run outside that queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "lib/command_dispatcher.h"

namespace ostrel::lib {
namespace {

// One argument case: the type declared for "x", the value sent, and whether check_args must accept
// it.
struct ArgCase {
  ArgType type;
  Json value;  // the argument "x"; a discarded value stands for "left out"
  bool accepted;
};

TEST(CheckArgs, DecodesEveryArgumentTypeStrictly) {
  // A discarded Json marks an argument that is left out, which is distinct from an explicit null.
  const Json missing = Json(Json::value_t::discarded);
  // Integer accepts only values that fit int64 exactly: 2^63-1 and -2^63 pass, while 2^63 and 1e19
  // fail. 2.0 passes as a whole number, but 2.5, "2", true and null fail. The OrNull types accept
  // null and omission alike. Path and PathList refuse any string with an embedded NUL, such as the
  // 12-byte "D\0/../../etc".
  const ArgCase cases[] = {
      {ArgType::Integer, 7, true},
      {ArgType::Integer, -7, true},
      {ArgType::Integer, Json::parse("9223372036854775807"), true},
      {ArgType::Integer, Json::parse("-9223372036854775808"), true},
      {ArgType::Integer, Json::parse("9223372036854775808"), false},
      {ArgType::Integer, Json::parse("1e19"), false},
      {ArgType::Integer, 2.5, false},
      {ArgType::Integer, Json::parse("2.0"), true},
      {ArgType::Integer, "2", false},
      {ArgType::Integer, nullptr, false},
      {ArgType::Integer, missing, false},
      {ArgType::Integer, true, false},
      {ArgType::IntegerOrNull, nullptr, true},
      {ArgType::IntegerOrNull, missing, true},
      {ArgType::IntegerOrNull, 3, true},
      {ArgType::IntegerOrNull, 2.5, false},
      {ArgType::String, "", true},
      {ArgType::String, nullptr, false},
      {ArgType::String, 1, false},
      {ArgType::StringOrNull, nullptr, true},
      {ArgType::StringOrNull, "files/3", true},
      {ArgType::StringOrNull, 3, false},
      {ArgType::Boolean, false, true},
      {ArgType::Boolean, 0, false},
      {ArgType::StringList, Json::array(), true},
      {ArgType::StringList, Json::array({"a", "b"}), true},
      {ArgType::StringList, Json::array({"a", 1}), false},
      {ArgType::StringList, "a", false},
      {ArgType::IntegerList, Json::array({1, 2}), true},
      {ArgType::IntegerList, Json::array({1, 2.5}), false},
      {ArgType::Path, "/home/анна/Ostrel", true},
      {ArgType::Path, std::string("D\0/../../etc", 12), false},
      {ArgType::Path, nullptr, false},
      {ArgType::PathList, Json::array({"/a", "b c"}), true},
      {ArgType::PathList, Json::array({"/a", std::string("/b\0", 3)}), false},
      {ArgType::PathList, Json::array({"/a", 1}), false},
      {ArgType::Object, Json::object(), true},
      {ArgType::Object, Json{{"mode", "none"}}, true},
      {ArgType::Object, Json::array(), false},
      {ArgType::Object, nullptr, false},
      {ArgType::Object, missing, false},
      {ArgType::BooleanOrNull, true, true},
      {ArgType::BooleanOrNull, nullptr, true},
      {ArgType::BooleanOrNull, missing, true},
      {ArgType::BooleanOrNull, 1, false},
      {ArgType::BooleanOrNull, "true", false},
      {ArgType::ObjectOrNull, Json{{"onMetered", true}}, true},
      {ArgType::ObjectOrNull, nullptr, true},
      {ArgType::ObjectOrNull, missing, true},
      {ArgType::ObjectOrNull, Json::array(), false},
      {ArgType::ObjectOrNull, false, false},
  };
  // Each case gets a fresh command with one argument and no handler, since check_args never calls
  // the handler.
  for (const auto& c : cases) {
    Command command{"cmd", {{"x", c.type}}, Runs::Sync, nullptr};
    Json args = Json::object();
    if (!c.value.is_discarded()) args["x"] = c.value;
    auto checked = check_args(command, args);
    EXPECT_EQ(checked.has_value(), c.accepted) << args.dump() << " as type " << int(c.type);
    if (!c.accepted && !checked) {
      // A rejection's text names the argument it refused.
      EXPECT_NE(checked.error().find("x"), std::string::npos);
    }
  }
}

TEST(CheckArgs, ReadsTheCheckedValues) {
  Command command{"cmd",
                  {{"id", ArgType::Integer},
                   {"page", ArgType::StringOrNull},
                   {"nodeIds", ArgType::IntegerList},
                   {"paths", ArgType::StringList},
                   {"remote", ArgType::Boolean},
                   {"once", ArgType::BooleanOrNull},
                   {"later", ArgType::BooleanOrNull},
                   {"pause", ArgType::ObjectOrNull},
                   {"proxy", ArgType::ObjectOrNull}},
                  Runs::Sync,
                  nullptr};
  // The undeclared "extra" key is ignored, and 4.0 reads as 4. Left-out "later" and "proxy" read
  // as nullopt and a null Json.
  auto args = check_args(command, Json::parse(R"({"id": 4.0, "page": null, "nodeIds": [1, -2],
                                             "paths": ["Документы/a"], "remote": true, "extra": 1,
                                             "once": false, "pause": {"onBattery": true}})"));
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->integer("id"), 4);
  EXPECT_EQ(args->str_or_null("page"), std::nullopt);
  EXPECT_EQ(args->integers("nodeIds"), (std::vector<int64_t>{1, -2}));
  EXPECT_EQ(args->strings("paths"), (std::vector<std::string>{"Документы/a"}));
  EXPECT_TRUE(args->boolean("remote"));
  EXPECT_EQ(args->boolean_or_null("once"), std::optional(false));
  EXPECT_EQ(args->boolean_or_null("later"), std::nullopt);
  EXPECT_EQ(args->object("pause"), Json({{"onBattery", true}}));
  EXPECT_TRUE(args->object("proxy").is_null());
}

TEST(CommandDispatcher, RejectsUnknownCommandsAndBadArgumentsWithoutRunning) {
  CommandDispatcher dispatcher;
  std::atomic<int> runs = 0;
  dispatcher.add({"backup_remove", {{"id", ArgType::Integer}}, Runs::Sync, [&](const Args&) {
                    ++runs;
                    return CommandResult(nullptr);
                  }});
  Reply unknown = dispatcher.call_and_wait("no_such", Json::object());
  EXPECT_FALSE(unknown.ok);
  EXPECT_TRUE(unknown.value.is_string());
  // The rejection for an unknown command names that command.
  EXPECT_NE(unknown.value.get<std::string>().find("no_such"), std::string::npos);

  // A number sent as text is refused, not converted, and the handler's counter stays at 0.
  Reply bad = dispatcher.call_and_wait("backup_remove", {{"id", "5"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(runs, 0);

  Reply good = dispatcher.call_and_wait("backup_remove", {{"id", 5}});
  EXPECT_TRUE(good.ok);
  // A handler's null result becomes an ok Reply whose value is null.
  EXPECT_TRUE(good.value.is_null());
  EXPECT_EQ(runs, 1);
}

TEST(CommandDispatcher, RejectionIsTheHandlersTextAsAJsonString) {
  CommandDispatcher dispatcher;
  dispatcher.add({"open_folder", {}, Runs::Sync, [](const Args&) {
                    return CommandResult(tl::unexpected(std::string("Папка не выбрана")));
                  }});
  Reply reply = dispatcher.call_and_wait("open_folder", Json::object());
  EXPECT_FALSE(reply.ok);
  // The handler's error text arrives unchanged as the Reply's JSON string value.
  EXPECT_EQ(reply.value, Json("Папка не выбрана"));
}

TEST(CommandDispatcher, SyncCommandsRunOneAtATimeInOrder) {
  CommandDispatcher dispatcher;
  std::mutex mutex;
  std::vector<int64_t> order;
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  // Each run sleeps 2 ms to widen the window in which two runs could overlap; the running counter
  // catches any overlap.
  dispatcher.add({"step", {{"n", ArgType::Integer}}, Runs::Sync, [&](const Args& args) {
                    if (++running > 1) overlapped = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    {
                      std::lock_guard lock(mutex);
                      order.push_back(args.integer("n"));
                    }
                    --running;
                    return CommandResult(nullptr);
                  }});
  std::vector<std::future<void>> done;
  // The vector is sized before any call and never grows, so the callbacks' reference to it stays
  // valid.
  std::vector<std::promise<void>> promises(20);
  for (int i = 0; i < 20; ++i) {
    done.push_back(promises[i].get_future());
    dispatcher.call("step", {{"n", i}}, [&promises, i](Reply) { promises[i].set_value(); });
  }
  // Replies may arrive on other threads, so every call must finish before order and overlapped are
  // read.
  for (auto& f : done) f.wait();
  EXPECT_FALSE(overlapped);
  std::vector<int64_t> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
}

TEST(CommandDispatcher, AsyncCommandsDoNotWaitForASlowSyncCommand) {
  CommandDispatcher dispatcher;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The shared_future is captured by value, so the handler waits on it no matter where it runs.
  dispatcher.add({"slow", {}, Runs::Sync, [released](const Args&) {
                    released.wait();
                    return CommandResult(nullptr);
                  }});
  dispatcher.add({"safe_state", {}, Runs::Async, [](const Args&) {
                    return CommandResult(Json{{"enabled", false}, {"open", false}});
                  }});
  std::promise<Reply> slow_reply;
  dispatcher.call("slow", Json::object(), [&](Reply r) { slow_reply.set_value(std::move(r)); });
  // This call returns while the slow Sync command is still blocked; if Async commands queued
  // behind it, the test would hang here.
  Reply fast = dispatcher.call_and_wait("safe_state", Json::object());
  EXPECT_TRUE(fast.ok);
  EXPECT_EQ(fast.value["open"], false);
  // Releasing the slow command lets it finish with an ok reply before the dispatcher is destroyed.
  release.set_value();
  EXPECT_TRUE(slow_reply.get_future().get().ok);
}

}  // namespace
}  // namespace ostrel::lib
