/*
 * Checks that window_program_of and launcher_of invert each other for a system install, a
 * home-folder install and a build folder, where both programs sit side by side.
 */
#include "base/program_layout.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ProgramLayout, TheLauncherAndTheWindowProgramFindEachOther) {
  struct Case {
    const char* launcher;
    const char* window;
  };
  const Case cases[] = {
      {"/usr/bin/ostrel", "/usr/lib/ostrel/ostrel-window"},
      {"/home/u/ostrel/bin/ostrel", "/home/u/ostrel/lib/ostrel/ostrel-window"},
      {"/work/build/test/ostrel", "/work/build/test/ostrel-window"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_program_of(c.launcher), c.window) << c.launcher;
    EXPECT_EQ(launcher_of(c.window), c.launcher) << c.window;
    // A launcher path given to launcher_of comes back unchanged.
    EXPECT_EQ(launcher_of(c.launcher), c.launcher) << c.launcher;
  }
  // A window program outside either layout still names the launcher beside it.
  EXPECT_EQ(launcher_of("/opt/x/lib/ostrel-window"), "/opt/x/lib/ostrel");
}

}  // namespace
}  // namespace ostrel
