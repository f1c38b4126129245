// The Safe's commands: whether it is switched on and open, opening it with the phrase
// or the recovery key, closing it, and listing, making, renaming, deleting, uploading
// and downloading with encrypted names and contents.
//
// Every command but safe_lock first takes a clone of the signed-in client ("Требуется
// вход" without one); those that work inside the Safe then take their copy of the key
// (kClosedText when the Safe is closed or idle too long). They block on the disk and
// the local files, so they run on worker threads; several may run at once, each with
// its own copy of the key. Every failure is the one text the user sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/current_client.h"
#include "base/json.h"
#include "base/result.h"
#include "safe/safe_state.h"

namespace ostrel::safe {

inline constexpr const char* kNotEnabledText = "«Сейф» не включён: включите его в браузере";
inline constexpr const char* kNameTakenText = "Здесь уже есть объект с таким именем";
inline constexpr const char* kBadFileNameText = "Недопустимое имя файла";

// What the commands work with; client and state outlive every call.
struct SafeDeps {
  const api::CurrentClient& client;
  SafeState& state;
  // How many files of one safe_upload may be in flight together (the "transfers" setting).
  std::size_t transfers = 1;
};

// {"enabled", "open"}: the idle rule is applied first (without counting as a use), then
// the keys record is fetched.
Result<Json> safe_state(const SafeDeps& deps);

// Fetches the keys and opens the Safe with the recovery key or the phrase, replacing a
// Safe opened before. kNotEnabledText when the account has no Safe.
Result<Json> safe_unlock(const SafeDeps& deps, std::string_view secret, bool recovery);

// Closes the Safe. Never fails.
Json safe_lock(SafeState& state);

// The SafeListing of `folder_id`, or of the Safe's top folder.
Result<Json> safe_list(const SafeDeps& deps, std::optional<std::int64_t> folder_id);

// A folder named by the trimmed `name` in `folder_id`; kNameTakenText when a child has
// that name in any letter case.
Result<Json> safe_mkdir(const SafeDeps& deps, std::int64_t folder_id, std::string_view name);

// Renames `node_id` inside `folder_id` to the trimmed `name`; the node itself does not
// count as a clash, so a change of letter case is allowed.
Result<Json> safe_rename(const SafeDeps& deps, std::int64_t folder_id, std::int64_t node_id,
                         std::string_view name);

// Asks the disk to delete the nodes; the Confirmation as the disk sent it.
Result<Json> safe_delete(const SafeDeps& deps, const std::vector<std::int64_t>& node_ids);

// Uploads the files encrypted into `folder_id`, streaming each through one part buffer (of at
// most api::kPartBufferBytes; a larger part is encrypted while it is sent); a file whose name
// matches an existing file (in any letter case) becomes a new version of it under that file's
// stored name. Each file is checked and opened in the order given, then sent by a worker with up
// to `deps.transfers` in flight; two files of one name (in any letter case) never travel at once.
// The number of files uploaded. The first failure ends the command, with the files before it
// kept: no file starts after it, those in flight finish, and the failure returned is that of the
// first failing file in the order given.
Result<Json> safe_upload(const SafeDeps& deps, std::int64_t folder_id,
                         const std::vector<std::string>& paths);

struct DownloadRequest {
  std::int64_t node_id = 0;
  std::string name;  // the plain name as listed
  std::int64_t stored_size = 0;
  std::string folder;  // the local destination folder
};

// Decrypts the node into `folder` under its name, numbered " (2)", " (3)"... when the
// name is taken, through a temporary file beside it that is synced before it takes the
// name (and never replaces anything). The saved file's path as text.
Result<Json> safe_download(const SafeDeps& deps, const DownloadRequest& request);

}  // namespace ostrel::safe
