/*
 * Encodes and decodes the tab-separated lines of the file manager's socket. Paths are escaped so
 * that a backslash, newline, tab or carriage return never splits a field or a line.
 * read_get_request splits a GET line into its unescaped paths, and the *_line builders each end
 * their line with a newline.
 */
#include "lib/shell_protocol.h"

#include <fmt/format.h>

namespace ostrel::lib {

std::string escape_field(std::string_view path) {
  std::string field;
  field.reserve(path.size());
  // Only four characters are escaped. Every other byte, non-ASCII UTF-8 included, is copied
  // through unchanged.
  for (const char c : path) {
    switch (c) {
      case '\\':
        field += "\\\\";
        break;
      case '\n':
        field += "\\n";
        break;
      case '\t':
        field += "\\t";
        break;
      case '\r':
        field += "\\r";
        break;
      default:
        field += c;
    }
  }
  return field;
}

std::string unescape_field(std::string_view field) {
  std::string path;
  path.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A lone backslash at the very end is kept as itself, so a field ending in "\" keeps that
    // backslash.
    if (field[i] != '\\' || i + 1 == field.size()) {
      path += field[i];
      continue;
    }
    // Example: "\n" gives a newline, "\\" gives one backslash, and "\x" gives "x".
    switch (const char next = field[++i]) {
      case 'n':
        path += '\n';
        break;
      case 't':
        path += '\t';
        break;
      case 'r':
        path += '\r';
        break;
      default:
        path += next;
    }
  }
  return path;
}

std::optional<std::vector<std::string>> read_get_request(std::string_view line) {
  constexpr std::string_view kGet = "GET";
  // Accepts "GET" alone, with no paths, or "GET" followed by a tab. "GETX" gives nullopt.
  if (!line.starts_with(kGet) || (line.size() > kGet.size() && line[kGet.size()] != '\t')) {
    return std::nullopt;
  }
  std::vector<std::string> paths;
  // Each field starts after a tab. "GET\t" yields one empty path, and "GET\ta\t\tb" yields "a", ""
  // and "b".
  for (std::size_t start = kGet.size(); start < line.size();) {
    ++start;  // the tab
    std::size_t end = line.find('\t', start);
    if (end == std::string_view::npos) end = line.size();
    paths.push_back(unescape_field(line.substr(start, end - start)));
    start = end;
  }
  return paths;
}

std::string version_line() { return fmt::format("VERSION\t{}\n", kShellProtocolVersion); }

std::string root_line(std::string_view root) {
  return fmt::format("ROOT\t{}\n", escape_field(root));
}

std::string state_line(std::string_view state, std::string_view path) {
  return fmt::format("STATE\t{}\t{}\n", state, escape_field(path));
}

}  // namespace ostrel::lib
