/*
 * Returns the version text fixed at build time by OSTREL_VERSION.
 */
#include "base/program_version.h"

namespace ostrel {

std::string_view program_version() noexcept { return OSTREL_VERSION; }

}  // namespace ostrel
