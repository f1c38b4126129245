/*
 * Builds what the add-source dialog offers. `standard_folders` asks GLib for three user
 * directories and keeps those that are existing folders. `listed_bases` reads one "ibases.v8i"
 * file, bounded in size, and hands its text to `read_ibases`, which turns it into sections and
 * folders; only absolute folders are kept, each with the size of its "1Cv8.1CD" when that can be
 * read. `suggestions_record` turns both lists into the JSON record sent out.
 */
#include "backup/suggestions.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <unordered_set>

#include <fmt/format.h>

#include "base/fd_io.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace ostrel::backup {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kConnect = "Connect=";
constexpr std::string_view kFileKey = "file=";

// Only ASCII letters change, and each byte stays where it was, so an offset found in the lowered
// text is valid in the original.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The folder named by "file=" in the text after "Connect="; absent without one.
std::optional<std::string> file_value(std::string_view connect) {
  const std::size_t key = ascii_lower(connect).find(kFileKey);
  if (key == std::string::npos) return std::nullopt;
  std::string_view value = connect.substr(key + kFileKey.size());
  if (!value.empty() && (value.front() == '\'' || value.front() == '"')) {
    const char quote = value.front();
    value.remove_prefix(1);
    value = value.substr(0, value.find(quote));
  } else {
    value = value.substr(0, value.find(';'));
  }
  value = trim_space(value);
  while (!value.empty() && (value.back() == '\\' || value.back() == '/')) value.remove_suffix(1);
  return std::string(value);
}

// stat follows links; any failure gives no size, which the record shows as null.
std::optional<std::int64_t> file_size(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

// A section header names every base after it until the next header; bases before the first header
// get "База 1С". Folders are compared with Latin letters folded, so "/A/b" after "/a/B" is dropped
// and the first keeps its name.
std::vector<ListedBase> read_ibases(std::string_view bytes) {
  const std::string text = to_valid_utf8(bytes);
  std::vector<ListedBase> bases;
  std::unordered_set<std::string> listed;  // the folders so far, Latin letters folded
  std::optional<std::string> section;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Lines ending in CRLF lose the "\r" before trimming.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_space(line);
    // A byte order mark is removed only at the start of a trimmed line, as often as it repeats.
    while (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      line.remove_prefix(kByteOrderMark.size());
    }

    // "[]" is a header too, and gives an empty name, not the default.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    // Only lines that begin exactly with "Connect=" (same case) are read.
    if (line.substr(0, kConnect.size()) != kConnect) continue;
    std::optional<std::string> path = file_value(line.substr(kConnect.size()));
    // An empty folder would name the working directory, never a base.
    if (!path || path->empty()) continue;
    if (!listed.insert(ascii_lower(*path)).second) continue;
    bases.push_back({section.value_or("База 1С"), std::move(*path)});
  }
  return bases;
}

std::vector<FolderSuggestion> standard_folders() {
  const std::pair<GUserDirectory, const char*> kFolders[] = {
      {G_USER_DIRECTORY_DOCUMENTS, "Документы"},
      {G_USER_DIRECTORY_DESKTOP, "Рабочий стол"},
      {G_USER_DIRECTORY_PICTURES, "Изображения"},
  };
  std::vector<FolderSuggestion> folders;
  for (const auto& [directory, title] : kFolders) {
    // GLib gives null for a directory that the user's settings do not name.
    const gchar* path = g_get_user_special_dir(directory);
    if (path == nullptr) continue;
    struct stat info {};
    if (::stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    folders.push_back({title, path});
  }
  return folders;
}

std::vector<BaseSuggestion> listed_bases(const char* appdata) {
  if (appdata == nullptr) return {};
  const std::string file = std::string(appdata) + "/1C/1CEStart/ibases.v8i";
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO; fstat then turns away anything
  // that is not a regular file.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return {};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // The size is checked before reading and again while reading, since the file can grow in
  // between.
  if (info.st_size > kMaxIbasesBytes) {
    fmt::print(stderr, "Список баз 1С пропущен: {} больше {} байт\n", file, kMaxIbasesBytes);
    return {};
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read_some(fd.get(), std::as_writable_bytes(std::span(buffer)));
    // A read error drops the whole list, not just the part still unread.
    if (n < 0) return {};
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > static_cast<std::size_t>(kMaxIbasesBytes)) return {};
  }
  std::vector<BaseSuggestion> bases;
  for (ListedBase& base : read_ibases(text)) {
    // A relative folder would be taken from the program's working directory, never the base's.
    if (base.path.front() != '/' || base.path.find('\0') != std::string::npos) continue;
    auto size = file_size(base.path + "/1Cv8.1CD");
    bases.push_back({std::move(base.name), std::move(base.path), size});
  }
  return bases;
}

Json suggestions_record(const std::vector<FolderSuggestion>& folders,
                        const std::vector<BaseSuggestion>& bases) {
  Json out;
  out["folders"] = Json::array();
  for (const FolderSuggestion& folder : folders) {
    out["folders"].push_back(Json{{"title", folder.title}, {"path", folder.path}});
  }
  out["bases"] = Json::array();
  for (const BaseSuggestion& base : bases) {
    Json item;
    item["name"] = base.name;
    item["path"] = base.path;
    item["size"] = base.size ? Json(*base.size) : Json(nullptr);
    out["bases"].push_back(std::move(item));
  }
  return out;
}

}  // namespace ostrel::backup
