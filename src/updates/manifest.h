// The update manifest: which release it offers, and the package for this computer.
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "updates/semver.h"
#include "updates/update_facility.h"

namespace ostrel::updates {

// Reads the manifest (`version`, optional `notes` and `pub_date`, and either `platforms` with
// a `url` and `signature` per platform key or both at the top level). Nothing when its version
// is not newer than `current`. Otherwise the update with the package of the first of
// `platform_keys` that `platforms` holds, else the top-level one; a package address must be
// https (plain http only to 127.0.0.1). Failures carry the text the user sees.
Result<std::optional<Update>> offered_update(std::string_view manifest, const SemVer& current,
                                             std::span<const std::string> platform_keys);

// The trusted comment every release package is signed with: "ostrel VERSION PLATFORM", e.g.
// "ostrel 0.4.2 linux-x86_64" (the archive) or "ostrel 0.4.2 linux-x86_64-deb" (the .deb).
std::string release_comment(std::string_view version, std::string_view platform);

// Whether a verified trusted comment names `version` (the manifest's) and `platform` (this
// computer's, as release_comment names it). Failures carry the text the user sees.
Result<void> check_signed_release(std::string_view trusted_comment, std::string_view version,
                                  std::string_view platform);

}  // namespace ostrel::updates
