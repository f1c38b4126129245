// What the add-source dialog offers: the user's standard folders and the 1C infobases listed
// in this user's "ibases.v8i". Reads the file system and GLib's user-directory settings only;
// safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace ostrel::backup {

struct FolderSuggestion {
  std::string title;
  std::string path;
  bool operator==(const FolderSuggestion&) const = default;
};

struct BaseSuggestion {
  std::string name;
  std::string path;
  std::optional<std::int64_t> size;  // of "1Cv8.1CD" in the folder; absent when unreadable
  bool operator==(const BaseSuggestion&) const = default;
};

// One file infobase of an "ibases.v8i" list: its section name and folder.
struct ListedBase {
  std::string name;
  std::string path;
  bool operator==(const ListedBase&) const = default;
};

// The file infobases of an "ibases.v8i" text (any bytes), in order, each folder once (Latin
// letters compared without case); server connections and other lines are passed over.
std::vector<ListedBase> read_ibases(std::string_view text);

// The documents, desktop and pictures folders ("Документы", "Рабочий стол", "Изображения")
// that the desktop's user-directory settings name and that exist.
std::vector<FolderSuggestion> standard_folders();

// A list of bases larger than this is no list of bases (a real one holds a few hundred bytes
// per base); it is not read.
inline constexpr std::int64_t kMaxIbasesBytes = 8 << 20;

// The bases of "{appdata}/1C/1CEStart/ibases.v8i" with their sizes, only those with an
// absolute folder; none when `appdata` is absent or the file cannot be read, is not a regular
// file or is larger than kMaxIbasesBytes (a line on the standard error says so).
std::vector<BaseSuggestion> listed_bases(const char* appdata);

// The suggestions record: `folders` and `bases`.
Json suggestions_record(const std::vector<FolderSuggestion>& folders,
                        const std::vector<BaseSuggestion>& bases);

}  // namespace ostrel::backup
