// The version of the test program that plays the newer release.
#include "base/program_version.h"

namespace ostrel {

std::string_view program_version() noexcept { return OSTREL_NEXT_VERSION; }

}  // namespace ostrel
