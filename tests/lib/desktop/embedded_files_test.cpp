/*
 * Checks the UI files built into the program's resources. The tests cover five things: the page is
 * found for the root and by name, every file the page and its style sheets load is present, odd
 * paths are refused, content types follow the extension, and the icon exists in each size a
 * desktop uses. text_of copies a file's bytes into a string. references collects the addresses
 * matched by a regex's first group, so one test can follow the page's links into its style sheets
 * and on to the fonts those sheets name.
 */
#include "lib/desktop/embedded_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

namespace ostrel::lib::desktop {
namespace {

std::string text_of(const UiFile& file) {
  gsize size = 0;
  // g_bytes_get_data reports the size separately, and the data need not end in a NUL, so the
  // string is built from pointer and length.
  const auto* data = static_cast<const char*>(g_bytes_get_data(file.bytes.get(), &size));
  return std::string(data, size);
}

// The relative addresses ("./x" or "x") a text refers to with `pattern`'s first group.
std::set<std::string> references(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    std::string address = (*it)[1];
    // Inline data: addresses carry their content and name no file, so they are skipped; dropping a
    // leading "./" makes "./a.js" and "a.js" one entry in the set.
    if (address.starts_with("data:")) continue;
    if (address.starts_with("./")) address.erase(0, 2);
    found.insert(address);
  }
  return found;
}

TEST(EmbeddedFiles, ThePageIsServedForTheRootAndByName) {
  for (const char* path : {"", "/", "/index.html"}) {
    auto page = find_ui_file(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    EXPECT_NE(text_of(*page).find("<div id=\"app\">"), std::string::npos);
  }
}

// The build embeds whatever Vite made; this catches a page whose script, styles, fonts
// or images were left out (the window would stay empty or unstyled).
TEST(EmbeddedFiles, EverythingThePageAndItsStylesLoadIsBuiltIn) {
  const std::string page = text_of(*find_ui_file("/index.html"));
  // Only double-quoted src and href values are picked up; single-quoted or unquoted attributes are
  // not.
  const auto loaded = references(page, std::regex(R"#((?:src|href)="([^"]+)")#"));
  ASSERT_FALSE(loaded.empty());
  std::set<std::string> styles_loaded;
  for (const std::string& address : loaded) {
    auto file = find_ui_file("/" + address);
    ASSERT_TRUE(file) << address;
    if (address.ends_with(".css")) {
      EXPECT_EQ(file->content_type, "text/css; charset=utf-8");
      // Addresses in a style sheet are relative to the sheet's folder.
      const std::string folder = address.substr(0, address.rfind('/') + 1);
      // The prefix is everything up to the last slash: for "assets/index.css" it is "assets/", so
      // url(f.woff2) becomes "assets/f.woff2". A sheet at the root gets an empty prefix because
      // npos + 1 wraps to 0. The url() pattern allows an optional single or double quote on each
      // side.
      for (const std::string& inner :
           references(text_of(*file), std::regex(R"#(url\(["']?([^"')]+)["']?\))#"))) {
        styles_loaded.insert(folder + inner);
      }
    }
  }
  // Requiring at least one .woff2 catches sheets that lost their fonts altogether, not only sheets
  // whose links point at nothing.
  EXPECT_TRUE(std::any_of(styles_loaded.begin(), styles_loaded.end(), [](const std::string& a) {
    return a.ends_with(".woff2");
  })) << "no font in the styles";
  for (const std::string& address : styles_loaded) {
    EXPECT_TRUE(find_ui_file("/" + address)) << address;
  }
}

TEST(EmbeddedFiles, NothingOutsideTheUiIsServed) {
  for (const char* path :
       {"index.html", "/../index.html", "/assets/../index.html", "/./index.html", "/assets/",
        "/missing.js", "//index.html", "/icons/48x48/apps/ru.ostrel.desktop.png"}) {
    // A path must start with exactly one slash and name a file exactly; a missing or doubled
    // slash, dot segments, a folder or a file outside the UI set are all refused.
    EXPECT_FALSE(find_ui_file(path)) << path;
  }
  // The 13-byte view keeps a NUL and more bytes after the name, so a lookup that stopped at the
  // NUL would find the page.
  EXPECT_FALSE(find_ui_file(std::string_view("/index.html\0x", 13)));
}

TEST(EmbeddedFiles, ContentTypesFollowTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.js", "text/javascript; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"a.svg", "image/svg+xml"},
      {"a.woff2", "font/woff2"},
      {"a.png", "image/png"},
      {"a.html", "text/html; charset=utf-8"},
      {"a.js.map", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
  };
  // Only the last extension counts, so "a.js.map" gets the generic binary type, as does a name
  // without a dot.
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

TEST(EmbeddedFiles, TheApplicationIconComesInTheSizesADesktopUses) {
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    // Each size is looked up as the resource path, then for example "48x48/apps/", then the icon
    // name and ".png"; g_resource_get_info returns false when there is no such entry.
    const std::string path = std::string(kIconResourcePath) + "/" + std::to_string(size) + "x" +
                             std::to_string(size) + "/apps/" + kIconName + ".png";
    EXPECT_TRUE(g_resource_get_info(embedded_resource(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                    nullptr, nullptr, nullptr))
        << path;
  }
}

}  // namespace
}  // namespace ostrel::lib::desktop
