/*
 * Tests the suggestions offered when adding a source. read_ibases parses the base-list text into
 * named file paths; listed_bases finds that list under a given appdata directory, keeps only
 * absolute paths and adds a size where a database file exists; suggestions_record turns folders
 * and bases into JSON; standard_folders reads the desktop's user-directory settings through GLib.
 * The PrintTo overloads let gtest print these values in failure messages.
 */
#include "backup/suggestions.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup_fixture.h"

namespace ostrel::backup {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Defined in ostrel::backup itself, outside the anonymous namespace, so gtest finds these
// overloads by argument-dependent lookup next to the types.
void PrintTo(const FolderSuggestion& folder, std::ostream* out) {
  *out << folder.title << " → " << folder.path;
}
void PrintTo(const ListedBase& base, std::ostream* out) { *out << base.name << " → " << base.path; }
void PrintTo(const BaseSuggestion& base, std::ostream* out) {
  *out << base.name << " → " << base.path << " ("
       << (base.size ? std::to_string(*base.size) : "null") << ")";
}

namespace {

// A leading BOM and CRLF line ends are accepted, and the section name labels every following
// entry. Quoted values keep ';' but lose trailing backslashes, and an unquoted value ends at ';'
// and loses surrounding spaces and a trailing '/'. A repeat of a path differing only in Latin case
// is dropped, and lines without File= are skipped. The key "Connect" must match case, so the
// lowercase one is ignored, while "FILE" is accepted. Single quotes work, an unterminated quote
// runs to the end of the line, and an empty path is dropped.
TEST(ReadIbases, SectionsQuotingDuplicatesAndServers) {
  const std::string text =
      "\xEF\xBB\xBF[Бухгалтерия]\r\n"
      "Connect=File=\"C:\\Базы\\Бух;2024\\\\\";\r\n"
      "ID=1\r\n"
      "[Копия бухгалтерии]\n"
      "Connect=file=\"c:\\Базы\\Бух;2024\";\n"  // the same folder, Latin letters in other case
      "[Склад]\n"
      "Connect=Srvr=\"server1\";Ref=\"sklad\";\n"
      "  Connect=FILE=/srv/1c/zup/ ;Usr=x\n"
      "connect=File=/lower/case/key;\n"
      "Connect=File='/single quoted/base'\n"
      "Connect=File=\"/unterminated\n"
      "Connect=File=\"\";\n";
  const std::vector<ListedBase> bases = read_ibases(text);
  EXPECT_EQ(bases, (std::vector<ListedBase>{
                       {"Бухгалтерия", "C:\\Базы\\Бух;2024"},
                       {"Склад", "/srv/1c/zup"},
                       {"Склад", "/single quoted/base"},
                       {"Склад", "/unterminated"},
                   }));
}

TEST(ReadIbases, WithoutSectionAndCyrillicCaseIsNotFolded) {
  const std::vector<ListedBase> bases =
      read_ibases("Connect=File=\"/Базы/А\"\nConnect=File=\"/базы/а\"\n[x]\n");
  // Without a section the fallback name is used, and Cyrillic case is not folded, so both paths
  // stay.
  EXPECT_EQ(bases, (std::vector<ListedBase>{{"База 1С", "/Базы/А"}, {"База 1С", "/базы/а"}}));
}

TEST(ListedBases, ReadsTheFileUnderAppdataWithSizes) {
  ostrel::testing::TempDir dir;
  // A null directory and one without the list both give nothing.
  EXPECT_TRUE(listed_bases(nullptr).empty());
  EXPECT_TRUE(listed_bases(dir.str().c_str()).empty());

  const fs::path with_file = dir / "bases/one";
  testing::write_file(with_file / "1Cv8.1CD", std::string(1234, 'x'));
  // The first entry's folder holds a database file of 1234 bytes, so it gets that size; the second
  // has none and gets no size. The trailing backslash written after the first path is stripped.
  testing::write_file(dir / "1C/1CEStart/ibases.v8i",
                      "[Один]\nConnect=File=\"" + with_file.string() +
                          "\\\";\n[Два]\nConnect=File=\"" + (dir / "bases/two").string() + "\";\n");
  const std::vector<BaseSuggestion> bases = listed_bases(dir.str().c_str());
  EXPECT_EQ(bases,
            (std::vector<BaseSuggestion>{{"Один", with_file.string(), 1234},
                                         {"Два", (dir / "bases/two").string(), std::nullopt}}));
  const Json record = suggestions_record({{"Документы", "/home/u/Документы"}}, bases);
  // Parsing and dumping the expected text compares the same key order and escaping as the record.
  EXPECT_EQ(record.dump(),
            Json::parse(R"({"folders":[{"title":"Документы","path":"/home/u/Документы"}],)"
                        R"("bases":[{"name":"Один","path":")" +
                        with_file.string() + R"(","size":1234},{"name":"Два","path":")" +
                        (dir / "bases/two").string() + R"(","size":null}]})")
                .dump());
}

// Only absolute folders are offered: anything else would resolve against the program's working
// directory. A list too large to be one is not read at all.
TEST(ListedBases, OnlyAbsoluteFoldersFromAListOfSaneSize) {
  ostrel::testing::TempDir dir;
  const fs::path list = dir / "1C/1CEStart/ibases.v8i";
  // Parent-relative, ".", relative and NUL-containing paths are all dropped; only the absolute
  // entry survives.
  testing::write_file(list,
                      std::string("[Выход]\nConnect=File=\"../../../../../etc\";\n"
                                  "[Точка]\nConnect=File=\".\";\n"
                                  "[Относительная]\nConnect=File=\"bases/x\";\n"
                                  "[Ноль]\nConnect=File=\"/srv/a") +
                          std::string(1, '\0') + "/b\";\n[Верная]\nConnect=File=\"/srv/1c/ok\";\n");
  EXPECT_EQ(listed_bases(dir.str().c_str()),
            (std::vector<BaseSuggestion>{{"Верная", "/srv/1c/ok", std::nullopt}}));

  std::string huge = "[Большая]\nConnect=File=\"/srv/1c/big\";\n";
  // Padded with newlines to 16 MiB, the text is otherwise valid, so only its size makes the list
  // be skipped.
  huge.resize(16 << 20, '\n');
  testing::write_file(list, huge);
  EXPECT_TRUE(listed_bases(dir.str().c_str()).empty());
}

// The desktop's user-directory settings name the folders; one that does not exist is left out.
TEST(StandardFolders, FromTheUserDirectorySettingsInOrder) {
  ostrel::testing::TempDir dir;
  fs::create_directories(dir / "Документы");
  fs::create_directories(dir / "Картинки");
  testing::write_file(dir / "config/user-dirs.dirs",
                      "XDG_PICTURES_DIR=\"" + (dir / "Картинки").string() + "\"\n" +
                          "XDG_DESKTOP_DIR=\"" + (dir / "Стол").string() + "\"\n" +
                          "XDG_DOCUMENTS_DIR=\"" + (dir / "Документы").string() + "\"\n");
  // Points GLib at the test's settings, and reloading the cache makes it read them again instead
  // of values it already holds.
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  g_reload_user_special_dirs_cache();

  // Results come in a fixed order (documents before pictures) whatever order the settings file
  // uses, with fixed titles rather than folder names; the desktop entry is left out because its
  // folder does not exist.
  EXPECT_EQ(standard_folders(), (std::vector<FolderSuggestion>{
                                    {"Документы", (dir / "Документы").string()},
                                    {"Изображения", (dir / "Картинки").string()},
                                }));
}

}  // namespace
}  // namespace ostrel::backup
