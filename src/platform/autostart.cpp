/*
 * Manages the user's autostart desktop entry for the program. The folder comes from
 * XDG_CONFIG_HOME or HOME. enable writes the entry to a temporary file beside its place and
 * renames it in; disable removes it. read_facts scans the [Desktop Entry] group for the switch-off
 * keys and TryExec. enabled and renew_if_older build on those facts, and renew_if_older rewrites
 * only an entry that is present, switched on and lacks TryExec.
 */
#include "platform/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace ostrel::platform {
namespace fs = std::filesystem;
namespace {

// `text` as a value of the string type: backslash, tab, line breaks and a leading space escaped.
std::string string_value(std::string_view text) {
  std::string value;
  for (const char c : text) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case ' ':
        // Only a space at the very start becomes \s; later spaces stay as they are. Example: "  a"
        // gives "\s a".
        value += value.empty() ? "\\s" : " ";
        break;
      default:
        value += c;
    }
  }
  return value;
}

// TryExec: desktops skip the entry once the program is gone (the package removed).
std::string entry_text(const std::string& program) {
  // Exec gets the quoted argument form, while TryExec takes the path as an escaped string value.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Ostrel\n"
      "Comment=Синхронизация папки с облачным диском компании\n"
      "Exec={} --background\n"
      "TryExec={}\n"
      "Icon=ru.ostrel.desktop\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec_argument(program), string_value(program));
}

// Trims spaces around a key or a value, as desktop entries allow.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // A trailing \r is trimmed, so lines with CRLF endings still compare equal; a leading \r is
  // kept.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<fs::path> user_autostart_folder() {
  // Only absolute paths are accepted: a relative XDG_CONFIG_HOME falls back to HOME, and without
  // either there is no folder.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return fs::path(config) / "autostart";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return fs::path(home) / ".config" / "autostart";
  }
  return std::nullopt;
}

std::string exec_argument(const std::string& program) {
  // Reserved characters of the Exec key ask for the whole argument in double quotes, and
  // inside them `"`, `` ` ``, `$` and `\` take a backslash.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // A path without reserved characters stays unquoted. Example: /opt/my app/ostrel becomes
  // "/opt/my app/ostrel" in quotes, and a $ inside would become \$.
  if (program.find_first_of(kReserved) == std::string::npos) return program;
  std::string quoted = "\"";
  for (const char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

AutostartEntry::AutostartEntry(fs::path folder, std::string program)
    : folder_(std::move(folder)), program_(std::move(program)) {}

AutostartEntry::Facts AutostartEntry::read_facts() const {
  Facts facts;
  if (folder_.empty()) return facts;
  std::error_code error;
  // symlink_status lets a dangling link count as present; an error counts as absent.
  if (!fs::exists(fs::symlink_status(path(), error))) return facts;
  facts.present = true;
  // A file that cannot be read stays present, with no other facts set.
  std::ifstream file(path());
  bool in_entry = false;
  for (std::string line; std::getline(file, line);) {
    const std::string_view text = trimmed(line);
    if (text.starts_with('[')) {
      // Any other group heading ends the entry group, so keys in later groups are ignored.
      in_entry = text == "[Desktop Entry]";
      continue;
    }
    const size_t equals = text.find('=');
    if (!in_entry || equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(text.substr(0, equals));
    const std::string_view value = trimmed(text.substr(equals + 1));
    // A switch-off key marks the entry off wherever it appears in the group; a later opposite
    // value does not undo it.
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      facts.switched_off = true;
    }
    if (key == "TryExec") facts.has_try_exec = true;
  }
  return facts;
}

bool AutostartEntry::enabled() const {
  const Facts facts = read_facts();
  return facts.present && !facts.switched_off;
}

Result<void> AutostartEntry::renew_if_older() const {
  const Facts facts = read_facts();
  // An absent entry or one the user switched off is left alone, as is one that already has
  // TryExec.
  if (!facts.present || facts.switched_off || facts.has_try_exec) return {};
  return enable();
}

Result<void> AutostartEntry::enable() const {
  if (folder_.empty())
    return fail("не найдена папка автозапуска: не заданы ни XDG_CONFIG_HOME, ни HOME");
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) return fail(fmt::format("{}: {}", folder_.string(), error.message()));
  // Written beside and renamed into place: a session starting meanwhile reads the old
  // entry or the new one, never half of one.
  const fs::path temporary = folder_ / fmt::format(".{}.{}", kAutostartFileName, ::getpid());
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << entry_text(program_);
    file.close();
    // The stream is checked after close, so a failure while flushing the buffered text also
    // counts.
    if (!file) {
      fs::remove(temporary, error);
      return fail(fmt::format("не удалось записать {}", temporary.string()));
    }
  }
  fs::rename(temporary, path(), error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(fmt::format("{}: {}", path().string(), error.message()));
  }
  return {};
}

Result<void> AutostartEntry::disable() const {
  if (folder_.empty()) return {};
  std::error_code error;
  fs::remove(path(), error);
  // An entry that is already absent counts as success.
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail(fmt::format("{}: {}", path().string(), error.message()));
  }
  return {};
}

}  // namespace ostrel::platform
