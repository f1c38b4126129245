// The system's text for an errno value, as strerror gives it but safe from any thread.
#pragma once

#include <string>
#include <system_error>

namespace ostrel {

inline std::string system_text(int code) { return std::generic_category().message(code); }

}  // namespace ostrel
