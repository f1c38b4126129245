// What the program's update facility is built with.
#pragma once

#include <string>

namespace ostrel::updates {

// The manifest's address and the packages' public key (Base64 of a minisign public key file),
// fixed when the program is built (CMake cache variables OSTREL_UPDATE_ENDPOINT and
// OSTREL_UPDATE_PUBLIC_KEY); nothing at run time changes them.
//
// Defined in the library ostrel_updates_built_in. A program may define it itself instead: the
// linker then leaves the library's definition out (the tests build programs that update from
// a server and key of their own that way).
struct BuiltInUpdates {
  std::string endpoint;
  std::string public_key;
};
BuiltInUpdates built_in_updates();

}  // namespace ostrel::updates
