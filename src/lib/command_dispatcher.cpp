/*
 * Checks and runs the commands registered by name. call looks the command up and validates the
 * JSON arguments with check_args; unknown names and bad arguments are answered at once on the
 * calling thread. Otherwise call posts the handler to one of three TaskRunners chosen by the
 * command's Runs value, and the reply reaches the callback on that runner's thread. Args then
 * reads the checked object and relies on check_args having stored every declared key with a
 * matching type, so its getters dereference without checking again.
 */
#include "lib/command_dispatcher.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>

#include <fmt/format.h>

namespace ostrel::lib {
namespace {

// Whole numbers only; 2.0 has no fraction, 2.5 does.
std::optional<int64_t> as_int64(const Json& value) {
  // Unsigned JSON integers above INT64_MAX, such as 18446744073709551615, are refused rather than
  // wrapped to a negative number.
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      auto u = value.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    return value.get<int64_t>();
  }
  // Floats pass only when whole and in range. 3.0 gives 3, while 3.5, NaN, infinity and 1e19 give
  // nothing. -2^63 itself passes, as it is INT64_MIN.
  if (value.is_number_float()) {
    double d = value.get<double>();
    // 2^63 is exactly representable; every double below it and above -2^63 fits.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
        d >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

bool is_path(const Json& value) {
  return value.is_string() && value.get_ref<const std::string&>().find('\0') == std::string::npos;
}

// List types accept an empty array, since neither all_of nor the loop finds an item to reject.
// StringList checks only that items are strings; PathList also checks that they hold no NUL.
bool matches(const Json& value, ArgType type) {
  switch (type) {
    case ArgType::String:
      return value.is_string();
    case ArgType::Path:
      return is_path(value);
    case ArgType::StringOrNull:
      return value.is_string() || value.is_null();
    case ArgType::Integer:
      return as_int64(value).has_value();
    case ArgType::IntegerOrNull:
      return value.is_null() || as_int64(value).has_value();
    case ArgType::Boolean:
      return value.is_boolean();
    case ArgType::StringList:
      return value.is_array() && std::all_of(value.begin(), value.end(),
                                             [](const Json& item) { return item.is_string(); });
    case ArgType::PathList:
      return value.is_array() && std::all_of(value.begin(), value.end(), is_path);
    case ArgType::PathListOrNull:
      return value.is_null() || matches(value, ArgType::PathList);
    case ArgType::Object:
      return value.is_object();
    case ArgType::BooleanOrNull:
      return value.is_null() || value.is_boolean();
    case ArgType::ObjectOrNull:
      return value.is_null() || value.is_object();
    case ArgType::IntegerList:
      if (!value.is_array()) return false;
      for (const auto& item : value) {
        if (!as_int64(item)) return false;
      }
      return true;
  }
  return false;
}

}  // namespace

const char* arg_type_name(ArgType type) {
  switch (type) {
    case ArgType::String:
      return "строка";
    case ArgType::StringOrNull:
      return "строка или null";
    case ArgType::Integer:
      return "целое число";
    case ArgType::IntegerOrNull:
      return "целое число или null";
    case ArgType::Boolean:
      return "логическое значение";
    case ArgType::StringList:
      return "список строк";
    case ArgType::IntegerList:
      return "список целых чисел";
    case ArgType::Path:
      return "путь без нулевых символов";
    case ArgType::PathList:
      return "список путей без нулевых символов";
    case ArgType::PathListOrNull:
      return "список путей без нулевых символов или null";
    case ArgType::Object:
      return "объект";
    case ArgType::BooleanOrNull:
      return "логическое значение или null";
    case ArgType::ObjectOrNull:
      return "объект или null";
  }
  return "?";
}

namespace {

Reply reject(std::string text) { return Reply{false, Json(std::move(text))}; }

// Runs the handler synchronously on the current thread. On refusal, both the shown text and the
// Rejection's code move into the Reply, where the control socket turns a non-empty code into a
// "code" field.
Reply run(const Command& command, const Args& args) {
  CommandResult result = command.handler(args);
  if (result) return Reply{true, std::move(*result)};
  Rejection rejection = std::move(result).error();
  return Reply{false, Json(std::move(rejection.text)), std::move(rejection.code)};
}

}  // namespace

const Json& Args::at(const char* key) const {
  auto it = object_.find(key);
  // check_args stores every declared key, with null for left-out nullable ones, so a missing key
  // here means the handler asked for one its Command did not declare.
  if (it == object_.end()) std::abort();  // the command did not declare this argument
  return *it;
}

std::string Args::str(const char* key) const { return at(key).get<std::string>(); }

std::optional<std::string> Args::str_or_null(const char* key) const {
  const Json& value = at(key);
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

// Dereferenced without a check: check_args already ran as_int64 on this value and it succeeded.
int64_t Args::integer(const char* key) const { return *as_int64(at(key)); }

std::optional<int64_t> Args::integer_or_null(const char* key) const {
  const Json& value = at(key);
  if (value.is_null()) return std::nullopt;
  return *as_int64(value);
}

bool Args::boolean(const char* key) const { return at(key).get<bool>(); }

std::optional<bool> Args::boolean_or_null(const char* key) const {
  const Json& value = at(key);
  if (value.is_null()) return std::nullopt;
  return value.get<bool>();
}

std::vector<std::string> Args::strings(const char* key) const {
  const Json& list = at(key);
  if (list.is_null()) return {};
  return list.get<std::vector<std::string>>();
}

// Has no null case, so it suits only IntegerList arguments, which check_args requires to be arrays
// of whole numbers.
std::vector<int64_t> Args::integers(const char* key) const {
  std::vector<int64_t> out;
  for (const auto& item : at(key)) out.push_back(*as_int64(item));
  return out;
}

tl::expected<Args, std::string> check_args(const Command& command, const Json& args) {
  // Null counts as no arguments at all: every nullable argument then becomes null, and the first
  // non-nullable one is reported missing.
  if (!args.is_object() && !args.is_null()) {
    return tl::unexpected(fmt::format("Команда {}: аргументы должны быть объектом", command.name));
  }
  // Only declared keys are copied, so extra keys are dropped. For example, {"paths": ["a"], "x":
  // 1} sent to exclude leaves just "paths".
  Json checked = Json::object();
  for (const auto& [key, type] : command.args) {
    bool nullable = type == ArgType::StringOrNull || type == ArgType::IntegerOrNull ||
                    type == ArgType::PathListOrNull || type == ArgType::BooleanOrNull ||
                    type == ArgType::ObjectOrNull;
    auto it = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || it == args.end()) {
      // "or null" arguments may be left out; the UI sends null for them anyway.
      if (nullable) {
        checked[key] = nullptr;
        continue;
      }
      return tl::unexpected(fmt::format("Команда {}: нет аргумента {}", command.name, key));
    }
    if (!matches(*it, type)) {
      return tl::unexpected(fmt::format("Команда {}: аргумент {} должен быть: {}", command.name,
                                        key, arg_type_name(type)));
    }
    checked[key] = *it;
  }
  return Args(std::move(checked));
}

CommandDispatcher::CommandDispatcher(size_t async_threads) : async_runner_(async_threads) {}

std::vector<std::shared_ptr<const Command>> CommandDispatcher::commands() const {
  std::vector<std::shared_ptr<const Command>> all;
  for (const auto& [name, command] : commands_) all.push_back(command);
  return all;
}

void CommandDispatcher::add(Command command) {
  // The name is copied first because command is moved into the shared pointer on the next line.
  std::string name = command.name;
  commands_[name] = std::make_shared<const Command>(std::move(command));
}

void CommandDispatcher::call(const std::string& name, const Json& args,
                             std::function<void(Reply)> done) {
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    done(reject(fmt::format("Неизвестная команда: {}", name)));
    return;
  }
  std::shared_ptr<const Command> command = it->second;
  auto checked = check_args(*command, args);
  if (!checked) {
    done(reject(std::move(checked).error()));
    return;
  }
  // The Sync and SyncBeside runners have one thread each, so their commands run one at a time in
  // arrival order. Async uses the pool sized in the constructor.
  TaskRunner& runner = command->runs == Runs::Sync         ? sync_runner_
                       : command->runs == Runs::SyncBeside ? beside_runner_
                                                           : async_runner_;
  runner.post(
      [command, args = std::move(*checked), done = std::move(done)] { done(run(*command, args)); });
}

Reply CommandDispatcher::call_and_wait(const std::string& name, const Json& args) {
  std::promise<Reply> promise;
  auto future = promise.get_future();
  // Capturing the promise by reference is sound because get() blocks until set_value runs. If this
  // is called from a single-thread runner for a command of that same runner, get() would wait on
  // the only thread able to answer.
  call(name, args, [&promise](Reply reply) { promise.set_value(std::move(reply)); });
  return future.get();
}

}  // namespace ostrel::lib
