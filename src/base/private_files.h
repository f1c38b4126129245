// Folders and files only their owner may open: the program's data folder and what it keeps
// there. Modes are set explicitly (fchmod after creating), so they hold whatever the umask is;
// the process's umask is never changed. A failure is given as its errno value, for the
// caller's own text. Safe to call from any thread.
#pragma once

#include <filesystem>

#include <tl/expected.hpp>

namespace ostrel {

// Creates `folder` with its missing parents, each new one 0700, and closes `folder` itself to
// everyone else (0700), new or not. `folder` may be reached through links the user made. A
// folder of another user fails with EPERM.
tl::expected<void, int> make_private_folder(const std::filesystem::path& folder);

// Takes the group's and others' permissions from everything below `folder`, walking it once
// and never following a link. What cannot be changed (another user's) is passed over: the
// folder, closed by make_private_folder, keeps it from others all the same.
void narrow_below(const std::filesystem::path& folder);

// Creates the regular file `file` 0600 when it is missing and takes the group's and others'
// permissions from it when it is there (a link at `file` is followed).
tl::expected<void, int> make_private_file(const std::filesystem::path& file);

}  // namespace ostrel
