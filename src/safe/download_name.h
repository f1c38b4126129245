// The names a Safe download may take in its local folder. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/name_rules.h"

namespace ostrel::safe {

// "{stem} ({number}){extension}", where the extension is the last "." and what follows
// it; a name without a dot, or whose only dot is its first character, is all stem.
std::string numbered_name(std::string_view name, std::uint64_t number);

// The temporary name beside the target while the download runs: ".{name}.ostrel-part". Defined
// with the ignore rule that keeps such files out of sync and backup.
using ostrel::part_file_name;

}  // namespace ostrel::safe
