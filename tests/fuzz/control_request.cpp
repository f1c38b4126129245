// The control socket's request lines as a client sends them: line framing, the JSON of each
// request (nesting, types) and the check of its arguments against declared commands.
// Input: request lines; or a NUL byte, a length byte and text, which makes one line of about
// the longest length allowed (the fuzzer's own inputs stay far shorter).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "lib/command_dispatcher.h"
#include "lib/control_request.h"

namespace {

using namespace ostrel;
using namespace ostrel::lib;

// One command per argument type (all read the key "v"), one taking none, and one taking
// every type at once.
const std::vector<Command>& commands() {
  using enum ArgType;
  static const std::vector<Command> table = [] {
    std::vector<Command> out;
    const ArgType types[] = {String,     StringOrNull,  Integer,     IntegerOrNull, Boolean,
                             StringList, IntegerList,   Path,        PathList,      PathListOrNull,
                             Object,     BooleanOrNull, ObjectOrNull};
    std::vector<std::pair<std::string, ArgType>> all;
    for (ArgType type : types) {
      const std::string name = "t" + std::to_string(static_cast<int>(type));
      out.push_back(Command{name, {{"v", type}}, Runs::Sync, {}});
      all.emplace_back(name, type);
    }
    out.push_back(Command{"none", {}, Runs::Sync, {}});
    out.push_back(Command{"all", all, Runs::Sync, {}});
    return out;
  }();
  return table;
}

// The deepest nesting of brackets in `text` outside strings.
size_t bracket_depth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      in_string = escaped || c != '"';
      escaped = !escaped && c == '\\';
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

size_t value_depth(const Json& value) {
  if (!value.is_structured()) return 0;
  size_t deepest = 0;
  for (const Json& item : value) deepest = std::max(deepest, value_depth(item));
  return deepest + 1;
}

bool same_integer(int64_t read, const Json& sent) {
  if (sent.is_number_float()) return static_cast<double>(read) == sent.get<double>();
  if (sent.is_number_unsigned())
    return read >= 0 && static_cast<uint64_t>(read) == sent.get<uint64_t>();
  return sent.is_number_integer() && read == sent.get<int64_t>();
}

// An accepted argument reads back as exactly what was sent.
void check_read_back(const Args& args, const std::string& key, ArgType type, const Json& sent) {
  const auto it = sent.is_object() ? sent.find(key) : sent.end();
  const bool absent = it == sent.end() || it->is_null();
  switch (type) {
    case ArgType::String:
    case ArgType::Path:
      FUZZ_CHECK(!absent && args.str(key.c_str()) == it->get<std::string>());
      if (type == ArgType::Path) FUZZ_CHECK(args.str(key.c_str()).find('\0') == std::string::npos);
      break;
    case ArgType::StringOrNull: {
      auto value = args.str_or_null(key.c_str());
      FUZZ_CHECK(absent ? !value : (value && *value == it->get<std::string>()));
      break;
    }
    case ArgType::Integer:
      FUZZ_CHECK(!absent && same_integer(args.integer(key.c_str()), *it));
      break;
    case ArgType::IntegerOrNull: {
      auto value = args.integer_or_null(key.c_str());
      FUZZ_CHECK(absent ? !value : (value && same_integer(*value, *it)));
      break;
    }
    case ArgType::Boolean:
      FUZZ_CHECK(!absent && args.boolean(key.c_str()) == it->get<bool>());
      break;
    case ArgType::StringList:
    case ArgType::PathList:
    case ArgType::PathListOrNull: {
      auto values = args.strings(key.c_str());
      if (type == ArgType::PathListOrNull && absent) {
        FUZZ_CHECK(values.empty());
        break;
      }
      FUZZ_CHECK(!absent && values.size() == it->size());
      for (size_t i = 0; i < values.size(); ++i) {
        FUZZ_CHECK(values[i] == (*it)[i].get<std::string>());
        if (type != ArgType::StringList) FUZZ_CHECK(values[i].find('\0') == std::string::npos);
      }
      break;
    }
    case ArgType::Object:
      FUZZ_CHECK(!absent && args.object(key.c_str()) == *it);
      break;
    case ArgType::BooleanOrNull: {
      auto value = args.boolean_or_null(key.c_str());
      FUZZ_CHECK(absent ? !value : (value && *value == it->get<bool>()));
      break;
    }
    case ArgType::ObjectOrNull:
      FUZZ_CHECK(absent ? args.object(key.c_str()).is_null() : args.object(key.c_str()) == *it);
      break;
    case ArgType::IntegerList: {
      auto values = args.integers(key.c_str());
      FUZZ_CHECK(!absent && values.size() == it->size());
      for (size_t i = 0; i < values.size(); ++i) FUZZ_CHECK(same_integer(values[i], (*it)[i]));
      break;
    }
  }
}

// The text repeated to kMaxRequestLine - 8 to + 7 bytes without a newline, then one when
// `ended`; the length and the ending come from `length_byte`.
std::string long_line(unsigned char length_byte, std::string_view text) {
  std::string piece(text.empty() ? " " : text);
  std::replace(piece.begin(), piece.end(), '\n', ' ');
  const size_t length = kMaxRequestLine - 8 + length_byte % 16;
  std::string line = piece;
  line.reserve(length + 1);
  while (line.size() < length) line.append(line, 0, std::min(line.size(), length - line.size()));
  line.resize(length);
  if (length_byte & 0x80) line.push_back('\n');
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string long_input;
  if (size >= 2 && data[0] == 0) {
    long_input = long_line(data[1], input.substr(2));
    const size_t line_length = long_input.size() - (long_input.back() == '\n' ? 1 : 0);
    // Refused exactly when the line is longer than allowed, ended or not.
    FUZZ_CHECK(!request_line_length(long_input) == (line_length > kMaxRequestLine));
    input = long_input;
  }
  for (;;) {
    auto length = request_line_length(input);
    if (!length) {
      FUZZ_CHECK(std::min(input.find('\n'), input.size()) > kMaxRequestLine);
      break;
    }
    if (!*length) {
      FUZZ_CHECK(input.find('\n') == std::string_view::npos);
      break;
    }
    const size_t end = **length;
    FUZZ_CHECK(end < input.size() && input.find('\n') == end);
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end + 1);

    auto request = read_request(line);
    if (!request) {
      FUZZ_CHECK(!request.error().text.empty());
      // Refused as too deep only when it really goes deeper than allowed.
      if (request.error().text.starts_with("Слишком глубокая")) {
        FUZZ_CHECK(bracket_depth(line) > kMaxRequestNesting);
      }
      continue;
    }
    FUZZ_CHECK(value_depth(request->args) < kMaxRequestNesting);
    for (const Command& command : commands()) {
      auto args = check_args(command, request->args);
      if (!args) {
        FUZZ_CHECK(args.error().starts_with("Команда " + command.name + ": "));
        continue;
      }
      for (const auto& [key, type] : command.args) {
        check_read_back(*args, key, type, request->args);
      }
    }
  }
  return 0;
}
