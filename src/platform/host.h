// Facts about this computer.
#pragma once

#include <string>

namespace ostrel::platform {

// The node name the operating system reports (may be any bytes).
std::string host_name();

}  // namespace ostrel::platform
