// What the user chooses about which folders sync: leaving folders out, taking them in again,
// and the disk's folder tree to choose from, all read from the mirrors of the disk's trees in
// the databases (no network call).
//
// Paths are as the user sees them: relative to the sync folder, company folders under
// "Файлы компании/". A choice is written in one transaction per tree, then the engine is woken;
// the next pass applies it (see left_out.h), and a pass killed half-way is finished by the next.
// Safe from any thread; each database read or write takes its lock for one step.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "engine/shared.h"

namespace ostrel::engine {

// Leaves out the folders at `paths`. A folder already out (or below one) stays as it is.
// Fails, writing nothing, when a path names nothing on the disk, a file, the sync folder or
// "Файлы компании" itself.
Result<void> exclude_folders(Shared& shared, const std::vector<std::string>& paths);

// Takes the folders at `paths` in again (a waiting one is downloaded), never to be asked about
// again. A folder that is not out stays as it is. Fails, writing nothing, on the paths
// exclude_folders refuses and on a folder that lies in a folder left out (that one first).
Result<void> include_folders(Shared& shared, const std::vector<std::string>& paths);

// {"folders": [{"path", "local_path"}], "waiting": [{"path", "name", "size"}]}: the folders
// left out, with their paths on the disk now (null when the disk no longer has them) and where
// their leftovers stay here; the new folders waiting for the user.
Result<Json> folder_choices(Shared& shared);

// The folders directly in the folder at `path` ("" for the top), by name: [{"name", "path",
// "excluded", "waiting", "has_children"}]; at the top also "Файлы компании" when the account
// has a company (with "company_root": true; it cannot itself be left out).
Result<Json> folder_children(Shared& shared, const std::string& path);

}  // namespace ostrel::engine
