// The program's own version text, e.g. "0.4.1": what the update record calls `current`, what the
// User-Agent names and what updates are compared with.
//
// Defined in the library ostrel_version from the project's version. A program may define it
// itself instead: the linker then leaves the library's definition out (the tests build a newer
// program from the same sources that way).
#pragma once

#include <string_view>

namespace ostrel {

std::string_view program_version() noexcept;

}  // namespace ostrel
