#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

TEST(AutostartEntry, OnWritesAnEntryThatStartsTheProgramInTheBackgroundAndOffRemovesIt) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "config" / "autostart";  // not there yet
  AutostartEntry entry(folder, "/opt/ostrel/bin/ostrel");
  EXPECT_FALSE(entry.enabled());
  EXPECT_TRUE(entry.disable()) << "nothing to remove is no error";

  ASSERT_TRUE(entry.enable());
  EXPECT_TRUE(entry.enabled());
  EXPECT_EQ(entry.path(), folder / "ru.ostrel.desktop.desktop");
  const std::string text = read_file(entry.path());
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  EXPECT_NE(text.find("\nExec=/opt/ostrel/bin/ostrel --background\n"), std::string::npos) << text;
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "a temporary file was left beside the entry";

  ASSERT_TRUE(entry.disable());
  EXPECT_FALSE(entry.enabled());
  EXPECT_FALSE(fs::exists(entry.path()));
}

// What the user or the desktop's settings wrote is never an error: switched off inside, it
// counts as off; anything else there counts as on; turning it on writes ours anew.
TEST(AutostartEntry, AHandEditedEntryIsReadAsTheDesktopReadsItAndNeverFails) {
  testing::TempDir dir;
  AutostartEntry entry(dir.path(), "/usr/bin/ostrel");
  struct Case {
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nExec=ostrel\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=ostrel\nX-GNOME-Autostart-enabled = false\r\n", false},
      {"[Desktop Entry]\nExec=ostrel\n[Other]\nHidden=true\n", true},
      {"[Desktop Entry]\nExec=ostrel\nHidden=false\n", true},
      {"\xff\xfe not an entry at all", true},
      {"", true},
  };
  for (const Case& c : cases) {
    write_file(entry.path(), c.text);
    EXPECT_EQ(entry.enabled(), c.enabled) << c.text;
    ASSERT_TRUE(entry.enable()) << c.text;
    EXPECT_TRUE(entry.enabled()) << c.text;
    EXPECT_EQ(read_file(entry.path()).find("Hidden"), std::string::npos);
  }
}

TEST(AutostartEntry, AProgramPathIsQuotedWhereTheExecLineNeedsIt) {
  EXPECT_EQ(exec_argument("/usr/bin/ostrel"), "/usr/bin/ostrel");
  EXPECT_EQ(exec_argument("/home/анна/Мои программы/ostrel"),
            "\"/home/анна/Мои программы/ostrel\"");
  EXPECT_EQ(exec_argument("/opt/a\"b$c`d\\e/ostrel"), "\"/opt/a\\\"b\\$c\\`d\\\\e/ostrel\"");
}

}  // namespace
}  // namespace ostrel::platform
