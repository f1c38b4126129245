/*
 * Maps between the launcher and the window program by path alone, never touching the disk. A
 * launcher in a folder named bin gets lib/<launcher>/<window program> beside that bin; any other
 * launcher gets the window program in its own folder.
 */
#include "base/program_layout.h"

#include <system_error>

namespace ostrel {

namespace fs = std::filesystem;

fs::path window_program_of(const fs::path& launcher) {
  const fs::path folder = launcher.parent_path();
  if (folder.filename() == "bin") {
    return folder.parent_path() / "lib" / kLauncherName / kWindowProgramName;
  }
  return folder / kWindowProgramName;
}

fs::path launcher_of(const fs::path& program) {
  if (program.filename() != kWindowProgramName) return program;
  const fs::path folder = program.parent_path();
  // Inverts window_program_of: /usr/lib/ostrel/ostrel-window gives /usr/bin/ostrel, and
  // build/ostrel-window gives build/ostrel.
  if (folder.filename() == kLauncherName && folder.parent_path().filename() == "lib") {
    return folder.parent_path().parent_path() / "bin" / kLauncherName;
  }
  return folder / kLauncherName;
}

fs::path running_launcher() {
  std::error_code error;
  // /proc/self/exe names the file this process runs; any error reading it yields the empty path.
  const fs::path running = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : launcher_of(running);
}

}  // namespace ostrel
