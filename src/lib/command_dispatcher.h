// The command surface: a command name and a JSON object of arguments in, a JSON
// result or a rejection text out.
//
// Every command declares its arguments; the dispatcher checks them before the
// handler runs, so handlers read already-valid values. "Sync" commands run one at
// a time in the order received, on one command thread; "sync beside" ones likewise on
// a second thread, as they may wait for the engine; "async" commands run on a
// worker pool and may overlap. Handlers never throw.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "base/json.h"
#include "base/result.h"

#include "lib/executors.h"

namespace ostrel::lib {

enum class ArgType {
  String,
  StringOrNull,
  Integer,  // a JSON number without a fraction, within signed 64 bits
  IntegerOrNull,
  Boolean,
  StringList,
  IntegerList,
  Path,            // a string without NUL: a C string would end there and name another file
  PathList,        // a list of such strings
  PathListOrNull,  // read as an empty list when null or left out
  Object,          // a JSON object, checked by the command itself
  BooleanOrNull,   // read as absent when null or left out
  ObjectOrNull,    // an object, or null when null or left out
};

// The checked arguments of one call. Reading a key that the command did not
// declare, or with another type, is a programming error (it aborts).
class Args {
 public:
  explicit Args(Json object) : object_(std::move(object)) {}

  std::string str(const char* key) const;
  std::optional<std::string> str_or_null(const char* key) const;
  int64_t integer(const char* key) const;
  std::optional<int64_t> integer_or_null(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> boolean_or_null(const char* key) const;
  std::vector<std::string> strings(const char* key) const;
  std::vector<int64_t> integers(const char* key) const;
  // For ObjectOrNull: null when left out.
  const Json& object(const char* key) const { return at(key); }

 private:
  const Json& at(const char* key) const;
  Json object_;
};

// A command's refusal: the text the user is shown and, for the few failures the UI acts on
// rather than shows, their code (Error::code).
struct Rejection {
  Rejection(std::string shown, std::string failure_code = {})
      : text(std::move(shown)), code(std::move(failure_code)) {}
  Rejection(const char* shown) : text(shown) {}
  explicit Rejection(Error error) : text(std::move(error.text)), code(std::move(error.code)) {}

  std::string text;
  std::string code;

  bool operator==(const Rejection&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Rejection& rejection) {
    return out << rejection.text;
  }
};

// A command's outcome: its JSON result, or its refusal.
using CommandResult = tl::expected<Json, Rejection>;
using Handler = std::function<CommandResult(const Args&)>;

enum class Runs {
  Sync,
  // One at a time in arrival order too, on a second thread beside the Sync one: the commands that
  // wait for the engine's running cycle to stop (and those whose order with them matters), so the
  // Sync commands, `state` among them, are answered meanwhile.
  SyncBeside,
  Async,
};

struct Command {
  std::string name;
  std::vector<std::pair<std::string, ArgType>> args;
  Runs runs = Runs::Sync;
  Handler handler;
};

// A call's answer as the channel carries it: `ok` with the result, or not `ok`
// with `value` holding the rejection as a JSON string and `code` its code (empty for most).
struct Reply {
  bool ok;
  Json value;
  std::string code{};
};

// How an argument of `type` is named to the user ("строка", "список путей без нулевых символов").
const char* arg_type_name(ArgType type);

// Checks `args` against `command`; the rejection text on failure.
tl::expected<Args, std::string> check_args(const Command& command, const Json& args);

class CommandDispatcher {
 public:
  explicit CommandDispatcher(size_t async_threads = 4);

  // Adds a command; a second command of the same name replaces the first.
  // Register everything before the first call.
  void add(Command command);

  // Runs the command on its thread and hands the reply to `done` there. Unknown
  // names and bad arguments are answered at once, on the calling thread.
  void call(const std::string& name, const Json& args, std::function<void(Reply)> done);

  // Calls and waits for the reply (the headless control socket and tests).
  Reply call_and_wait(const std::string& name, const Json& args);

  bool has(const std::string& name) const { return commands_.count(name) != 0; }

  // Every registered command, by name.
  std::vector<std::shared_ptr<const Command>> commands() const;

 private:
  std::map<std::string, std::shared_ptr<const Command>> commands_;
  // Declared last: destroyed first, so queued commands finish while the table lives.
  TaskRunner sync_runner_{1};
  TaskRunner beside_runner_{1};
  TaskRunner async_runner_;
};

}  // namespace ostrel::lib
