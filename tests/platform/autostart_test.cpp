#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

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
  // Once the program is gone (the package removed), desktops skip the entry.
  EXPECT_NE(text.find("\nTryExec=/opt/ostrel/bin/ostrel\n"), std::string::npos) << text;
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

// TryExec is a plain string: no quotes, only the string escapes.
TEST(AutostartEntry, TheTryExecLineNamesTheProgramAsAString) {
  testing::TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/ostrel", "TryExec=/usr/bin/ostrel\n"},
      {"/home/анна/Мои программы/ostrel", "TryExec=/home/анна/Мои программы/ostrel\n"},
      {"/opt/a\"b$c\\e/ostrel", "TryExec=/opt/a\"b$c\\\\e/ostrel\n"},
      {"ostrel", "TryExec=ostrel\n"},
  };
  for (const auto& [program, line] : cases) {
    AutostartEntry entry(dir.path(), program);
    ASSERT_TRUE(entry.enable());
    EXPECT_NE(read_file(entry.path()).find(std::string("\n") + line), std::string::npos)
        << read_file(entry.path());
  }
}

// An entry an older release wrote has no TryExec: at start it is written anew while it is on,
// so a removed program is no longer started at every login. One that is off, or is ours
// already, stays as it is.
TEST(AutostartEntry, AnOlderEntryThatIsOnIsRenewedAndNothingElseIsTouched) {
  testing::TempDir dir;
  AutostartEntry entry(dir.path(), "/usr/bin/ostrel");
  const std::string older =
      "[Desktop Entry]\nType=Application\nName=Ostrel\nExec=/usr/bin/ostrel --background\n"
      "X-GNOME-Autostart-enabled=true\n";
  const std::string with_try_exec =
      "[Desktop Entry]\nType=Application\nName=Ostrel\nExec=/usr/bin/ostrel --background\n"
      "TryExec=/usr/bin/ostrel\nX-GNOME-Autostart-Delay=10\n";
  struct Case {
    const char* what;
    std::optional<std::string> before;
    bool renewed;
  };
  const Case cases[] = {
      {"older, on", older, true},
      {"TryExec in another group only", "[Desktop Entry]\nExec=ostrel\n[Other]\nTryExec=x\n", true},
      {"older, off by Hidden", older + "Hidden=true\n", false},
      {"older, off by the desktop's switch",
       "[Desktop Entry]\nExec=/usr/bin/ostrel --background\nX-GNOME-Autostart-enabled=false\n",
       false},
      {"with TryExec, hand-edited", with_try_exec, false},
      {"none", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(entry.path());
    if (c.before) write_file(entry.path(), *c.before);
    ASSERT_TRUE(entry.renew_if_older());
    if (!c.before) {
      EXPECT_FALSE(fs::exists(entry.path()));
      continue;
    }
    const std::string after = read_file(entry.path());
    if (c.renewed) {
      EXPECT_NE(after.find("\nTryExec=/usr/bin/ostrel\n"), std::string::npos) << after;
      EXPECT_NE(after.find("\nExec=/usr/bin/ostrel --background\n"), std::string::npos) << after;
      EXPECT_TRUE(entry.enabled());
    } else {
      EXPECT_EQ(after, *c.before);
    }
  }
}

}  // namespace
}  // namespace ostrel::platform
