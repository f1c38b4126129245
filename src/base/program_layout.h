// Where the program's two files lie: the launcher `ostrel` (the command line, the headless
// client, and the start of the window) and the window program, which alone loads GTK and
// WebKit. Installed, they are ROOT/bin/ostrel and ROOT/lib/ostrel/ostrel-window; in a build
// folder they lie side by side.
#pragma once

#include <filesystem>

namespace ostrel {

inline constexpr const char* kLauncherName = "ostrel";
inline constexpr const char* kWindowProgramName = "ostrel-window";

// The window program that the launcher `launcher` starts.
std::filesystem::path window_program_of(const std::filesystem::path& launcher);

// The launcher of `program`: itself unless it is the window program.
std::filesystem::path launcher_of(const std::filesystem::path& program);

// The launcher of the running process (read before an update replaces the files); empty when
// the system does not say which file runs.
std::filesystem::path running_launcher();

}  // namespace ostrel
