// The lines of the file manager's socket (docs/SHELL-PROTOCOL.md): fields separated by a tab, and
// in a path field "\" written "\\", a newline "\n", a tab "\t", a carriage return "\r".
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::lib {

inline constexpr std::string_view kShellProtocolVersion = "1";

// A path as a field.
std::string escape_field(std::string_view path);
// A field as the path it stands for; an unknown escape stands for the character after the "\".
std::string unescape_field(std::string_view field);

// The paths of a "GET\t{path}\t{path}…" line (without its newline); none for any other line.
std::optional<std::vector<std::string>> read_get_request(std::string_view line);

// The lines the client sends, each with its newline.
std::string version_line();
std::string root_line(std::string_view root);
std::string state_line(std::string_view state, std::string_view path);

}  // namespace ostrel::lib
