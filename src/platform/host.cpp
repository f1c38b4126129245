/*
 * Reads the node name from uname, or an empty string when uname fails.
 */
#include "platform/host.h"

#include <sys/utsname.h>

namespace ostrel::platform {

std::string host_name() {
  struct utsname name {};
  if (uname(&name) != 0) return {};
  return name.nodename;
}

}  // namespace ostrel::platform
